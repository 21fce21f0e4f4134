// What the SMSC sends: validation, acknowledgement, the host's verdict before it, the SMSC keepalive
// filter, the backlog's limits and the hand-off to the main thread.
#include "engine_fixture.h"

#include <set>

#include "emi/hex.h"
#include "emi/operation_fields.h"

namespace tavrel::test {
namespace {

using ReceiveTest = EngineFixture;

TEST_F(ReceiveTest, DeliveryReachesTheHostOnTheMainThreadWithoutAnyCall) {
  std::string chars;
  bool charsOnMain = true;
  Engine->OnRxChar = [&](TComponent*, char c) {
    chars += c;
    charsOnMain = charsOnMain && Main->IsCurrentThread();
  };
  Login();
  const int trn = Sim->SendDeliverSM("4477", "00123456789012", "hello MO");
  ASSERT_TRUE(Pump([&] { return ReceivedCount() >= 1; }));
  const auto rx = ReceivedCopy()[0];
  EXPECT_EQ(rx.OT, 52);
  EXPECT_EQ(rx.TRN, trn);
  EXPECT_FALSE(rx.Result);
  EXPECT_TRUE(rx.OnMainThread);
  EXPECT_EQ(GetField(rx.Data, 1), "00123456789012");
  EXPECT_EQ(GetField(rx.Data, 20), "68656C6C6F204D4F");
  // Acknowledged with the same TRN: "A//".
  ASSERT_TRUE(WaitClientFrame(52, true));
  const auto acks = ClientFrames(52);
  EXPECT_EQ(acks[0].TRN, trn);
  EXPECT_EQ(acks[0].Field(0), "A");
  // Every received byte goes to OnRxChar, the login answer's included: the frame's characters may be
  // handed over in a later pass than the frame itself.
  EXPECT_TRUE(Pump([&] { return chars.find("68656C6C6F204D4F") != std::string::npos; }));
  EXPECT_TRUE(charsOnMain);
  EXPECT_NE(chars.find(STX), std::string::npos);
  EXPECT_NE(chars.find("68656C6C6F204D4F"), std::string::npos);
}

TEST_F(ReceiveTest, BadFramesAreLoggedAndTheNextFrameStillCounts) {
  std::string chars;
  Engine->OnRxChar = [&](TComponent*, char c) { chars += c; };
  Login();
  const std::string good = BuildFrame(52, 9, 0, "4477/555/////////////////3//6869/////////////");
  std::string badSum = good;
  badSum[badSum.size() - 2] = badSum[badSum.size() - 2] == '0' ? '1' : '0';
  std::string badLen = good;
  badLen[5] = '9';
  Sim->SendRaw("junk" + badSum + std::string("\x02" "00/00009/R/\x03") + badLen + "xy" + good);
  ASSERT_TRUE(Pump([&] { return ReceivedCount() >= 1; }));
  EXPECT_EQ(ReceivedCount(), 1u);
  std::vector<std::string> errors;
  for (const auto& line : Logger->Lines())
    if (line.Channel == LogChannelError) errors.push_back(line.Text);
  EXPECT_EQ(errors, (std::vector<std::string>{"Bad check sum", "Bad received datagram format",
                                              "Bad received datagram length"}));
  EXPECT_TRUE(Pump([&] { return chars.find("junk") != std::string::npos; }));
  ASSERT_TRUE(WaitClientFrame(52, true));
  EXPECT_TRUE(Engine->TestConnection());  // everything before its answer has been handled
  EXPECT_EQ(ClientFrames(52).size(), 1u);  // only the good one is acknowledged
}

TEST_F(ReceiveTest, HostVerdictBeforeAcknowledgement) {
  struct TCase {
    const char* Name;
    bool SetProcessed;
    bool Raise;
    bool Acknowledged;
    bool Queued;
  };
  const TCase cases[] = {
      {"unprocessed", false, false, true, true},
      {"processed", true, false, true, false},
      {"handler raises", false, true, false, false},
  };
  // Handlers are set before the session; the reader thread reads the current case.
  std::atomic<const TCase*> current{nullptr};
  Engine->OnRxCommandBeforeAcknowledge = [&](TComponent*, std::uint8_t ot, std::uint8_t, bool result,
                                             const std::string&, bool& processed) {
    const TCase* c = current.load();
    if (ot != 52 || result || c == nullptr) return;  // leave the keepalive's answer alone
    if (c->Raise) throw std::runtime_error("host refuses");
    processed = c->SetProcessed;
  };
  Login();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    current = &c;
    // Only deliveries count: a keepalive answer that came after its attempt gave up is handed to the
    // host as an unsolicited result.
    auto deliveries = [&] {
      std::size_t n = 0;
      for (const auto& rx : ReceivedCopy()) n += rx.OT == 52 ? 1 : 0;
      return n;
    };
    const std::size_t rxBefore = deliveries();
    const std::size_t from = Sim->FrameCount();
    Sim->SendDeliverSM("4477", "555", c.Name);
    // The verdict shows on the wire (an acknowledgement or none); a keepalive after it proves that
    // everything before it was handled.
    if (c.Acknowledged) {
      ASSERT_TRUE(WaitClientFrame(52, true, from));
    }
    EXPECT_TRUE(Engine->TestConnection());
    Pump([&] { return deliveries() > rxBefore; }, c.Queued ? kWait : 300);
    EXPECT_EQ(deliveries() - rxBefore, c.Queued ? 1u : 0u);
    bool acked = false;
    const auto frames = Sim->Frames();
    for (std::size_t i = from; i < frames.size(); ++i)
      acked = acked || (frames[i].Incoming && frames[i].OT == 52 && frames[i].Result);
    EXPECT_EQ(acked, c.Acknowledged);
  }
}

TEST_F(ReceiveTest, SmscKeepAliveIsAcknowledgedAndSwallowed) {
  Engine->SetParam("SMSC_KEEPALIVE_CMD", "52");
  Engine->SetParam("SMSC_KEEPALIVE_OA", "#1234");
  Engine->SetParam("SMSC_KEEPALIVE_DA", "#4477");
  Engine->SetParam("SMSC_KEEPALIVE_TEXT", "ping");
  std::atomic<int> beforeAck{0};  // written on the reader thread
  Engine->OnRxCommandBeforeAcknowledge = [&](TComponent*, std::uint8_t, std::uint8_t, bool result,
                                             const std::string&, bool&) { beforeAck += result ? 0 : 1; };
  Login();
  auto isAck52 = [](const TSimFrame& f) { return f.Incoming && f.OT == 52 && f.Result; };
  Sim->SendDeliverSM("4477", "1234", "ping");  // matches: swallowed, but acknowledged
  const long firstAck = Sim->WaitForFrameFrom(0, isAck52, kWait);
  ASSERT_GE(firstAck, 0);
  Sim->SendDeliverSM("4477", "1234", "pong");  // another text: a normal delivery
  ASSERT_TRUE(Pump([&] { return ReceivedCount() >= 1; }));
  EXPECT_EQ(ReceivedCount(), 1u);
  EXPECT_EQ(GetField(ReceivedCopy()[0].Data, 20), "706F6E67");
  EXPECT_EQ(beforeAck.load(), 1);
  EXPECT_GE(Sim->WaitForFrameFrom(static_cast<std::size_t>(firstAck) + 1, isAck52, kWait), 0);
}

TEST_F(ReceiveTest, ADeliveryTheKeepaliveFilterCannotReadStillReachesTheHost) {
  // With the SMSC's keepalive filtered out, every delivery is looked at first; one whose fields the
  // filter cannot read (a PID that is no number) is no keepalive: it goes to the host and is
  // acknowledged, not dropped for the SMSC to repeat for ever.
  Engine->SetParam("SMSC_KEEPALIVE_CMD", "52");
  Engine->SetParam("SMSC_KEEPALIVE_OA", "#1234");
  Engine->SetParam("SMSC_KEEPALIVE_DA", "#4477");
  Engine->SetParam("SMSC_KEEPALIVE_TEXT", "ping");
  Login();
  for (const char* to : {"4477", "4478"}) {
    std::vector<std::string> fields(op5x::Count);
    fields[op5x::AdC] = to;
    fields[op5x::OAdC] = "1234";
    fields[op5x::RPID] = "0x7F";
    fields[op5x::MT] = "3";
    fields[op5x::Msg] = "70696E67";  // "ping"
    const std::size_t from = Sim->FrameCount();
    Sim->SendRaw(BuildFrame(52, 9, 0, JoinFields(fields)));
    EXPECT_GE(Sim->WaitForFrameFrom(from, [](const TSimFrame& f) { return f.Incoming && f.OT == 52 && f.Result; },
                                    kWait),
              0)
        << "to " << to << ": not acknowledged";
  }
  EXPECT_TRUE(Pump([&] { return ReceivedCount() >= 2; })) << ReceivedCount() << " reached the host";
}

TEST_F(ReceiveTest, FullBacklogRefusesOperationsButNotResults) {
  TSimpleEvent sentinelSeen;
  std::atomic<int> backlogAtSentinel{-1};
  Engine->OnRxCommandBeforeAcknowledge = [&](TComponent*, std::uint8_t, std::uint8_t trn, bool result,
                                             const std::string&, bool&) {
    if (result && trn == 78) {
      backlogAtSentinel = Engine->BacklogCount();
      sentinelSeen.SetEvent();
    }
  };
  Login();
  // Nobody runs the main loop, so nothing leaves the backlog. Results fill it without the slow-down
  // that operations get.
  std::string results;
  for (int i = 0; i < 50; ++i) results += BuildFrame(31, static_cast<std::uint8_t>(i), 1, "A//");
  Sim->SendRaw(results);
  Sim->SendDeliverSM("4477", "555", "refused");
  // Two results after the refused operation: when the second is offered to the host, the first is
  // already queued and the operation has been dealt with.
  Sim->SendRaw(BuildFrame(31, 77, 1, "A//") + BuildFrame(31, 78, 1, "A//"));
  // The reader first holds back for the host (10 s at most), then refuses the operation.
  ASSERT_EQ(sentinelSeen.WaitFor(kWait + 10000), TWaitResult::wrSignaled);
  EXPECT_EQ(backlogAtSentinel.load(), 51);
  EXPECT_TRUE(ClientFrames(52).empty());
  // Once the host takes them, the SMSC's repetition gets through.
  ASSERT_TRUE(Pump([&] { return ReceivedCount() >= 52; }));
  Sim->SendDeliverSM("4477", "555", "again");
  EXPECT_TRUE(WaitClientFrame(52, true));
}

TEST_F(ReceiveTest, BurstInOneWriteReachesAFastHostWithoutRefusals) {
  // A host that takes every delivery at once: the backlog's limits must not hold it back.
  Login();
  constexpr int kBurst = 60;
  std::string burst;
  for (int i = 0; i < kBurst; ++i)
    burst += BuildFrame(52, static_cast<std::uint8_t>(i), 0, "4477/555/////////////////3//6869/////////////");
  const std::size_t from = Sim->FrameCount();
  Sim->SendRaw(burst);
  auto deliveries = [&] {
    std::size_t n = 0;
    for (const auto& rx : ReceivedCopy()) n += rx.OT == 52 && !rx.Result ? 1 : 0;
    return n;
  };
  // Generous: a throttle that sleeps its full pauses needs well over a minute for this.
  EXPECT_TRUE(Pump([&] { return deliveries() >= kBurst; }, 30000)) << deliveries() << " reached the host";
  // None was refused: every one was acknowledged, each once.
  auto isAck52 = [](const TSimFrame& f) { return f.Incoming && f.OT == 52 && f.Result; };
  std::size_t at = from;
  for (int i = 0; i < kBurst; ++i) {
    const long found = Sim->WaitForFrameFrom(at, isAck52, kWait);
    if (found < 0) break;
    at = static_cast<std::size_t>(found) + 1;
  }
  std::vector<int> acked(kBurst, 0);
  const auto frames = Sim->Frames();
  for (std::size_t i = from; i < frames.size(); ++i)
    if (frames[i].Incoming && frames[i].OT == 52 && frames[i].Result && frames[i].TRN >= 0 &&
        frames[i].TRN < kBurst)
      ++acked[static_cast<std::size_t>(frames[i].TRN)];
  EXPECT_EQ(acked, std::vector<int>(kBurst, 1));
}

TEST_F(ReceiveTest, WhatAReadAcknowledgedLeavesBeforeTheHostsHandlerRuns) {
  // The acknowledgements of one read go out together, but never behind something that may wait: the
  // host's handler for the second delivery of a read sees the first one's already at the SMSC.
  std::atomic<int> seen{0};
  std::atomic<bool> firstAckWasOut{false};  // written on the reader thread
  auto isAck52 = [](const TSimFrame& f) { return f.Incoming && f.OT == 52 && f.Result; };
  Engine->OnRxCommandBeforeAcknowledge = [&](TComponent*, std::uint8_t ot, std::uint8_t, bool result,
                                             const std::string&, bool&) {
    if (ot != 52 || result || ++seen != 2) return;
    firstAckWasOut = Sim->WaitForFrameFrom(0, isAck52, kWait) >= 0;
  };
  Login();
  const std::string delivery = "4477/555/////////////////3//6869/////////////";
  Sim->SendRaw(BuildFrame(52, 1, 0, delivery) + BuildFrame(52, 2, 0, delivery));
  ASSERT_TRUE(Pump([&] { return ReceivedCount() >= 2; }));
  EXPECT_TRUE(firstAckWasOut.load());
}

std::vector<std::string> ErrorLines(const TRecordingLogger& logger) {
  std::vector<std::string> errors;
  for (const auto& line : logger.Lines())
    if (line.Channel == LogChannelError) errors.push_back(line.Text);
  return errors;
}

TEST_F(ReceiveTest, HalfFramesAreDroppedAtTheNextStxOrWhenTooLong) {
  const std::string good = BuildFrame(52, 9, 0, "4477/555/////////////////3//6869/////////////");
  struct TCase {
    const char* Name;
    std::string Before;  // sent before the good frame
  };
  const TCase cases[] = {
      {"second STX", good.substr(0, 12)},
      // No valid frame is longer than LEN's five digits allow; this one never ends.
      {"no ETX", std::string(1, STX) + std::string(300 * 1024, 'x')},
  };
  Login();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::size_t rxBefore = ReceivedCount();
    const std::size_t errorsBefore = ErrorLines(*Logger).size();
    Sim->SendRaw(c.Before);
    Sim->SendRaw(good);
    EXPECT_TRUE(Pump([&] { return ReceivedCount() > rxBefore; }));
    // What was dropped is said on the error channel.
    EXPECT_GT(ErrorLines(*Logger).size(), errorsBefore);
  }
}

TEST_F(ReceiveTest, FloodsOfResultsAndCharactersStayBounded) {
  TSimpleEvent sentinelSeen;
  Engine->OnRxCommandBeforeAcknowledge = [&](TComponent*, std::uint8_t ot, std::uint8_t trn, bool result,
                                             const std::string&, bool&) {
    if (result && ot == 78 && trn == 78) sentinelSeen.SetEvent();
  };
  std::size_t chars = 0;
  Engine->OnRxChar = [&](TComponent*, char) { ++chars; };
  Login();
  // Nobody runs the main loop meanwhile: everything received waits in the engine.
  constexpr int kResults = 3000;
  std::string results;
  for (int i = 0; i < kResults; ++i) results += BuildFrame(31, static_cast<std::uint8_t>(i % 100), 1, "A//");
  Sim->SendRaw(results);
  constexpr std::size_t kJunk = 4u << 20;
  Sim->SendRaw(std::string(kJunk, 'j'));
  Sim->SendRaw(BuildFrame(78, 78, 1, "A//"));
  ASSERT_EQ(sentinelSeen.WaitFor(30000), TWaitResult::wrSignaled);
  EXPECT_LT(Engine->BacklogCount(), kResults);
  EXPECT_FALSE(ErrorLines(*Logger).empty());
  // Dropping costs a count, not a line per frame.
  int dropLines = 0;
  for (const auto& line : ErrorLines(*Logger))
    if (line.find("dropped: ") != std::string::npos && line.find("esult") != std::string::npos) ++dropLines;
  EXPECT_GE(dropLines, 1);
  EXPECT_LE(dropLines, 40);
  // The host gets what was kept (characters first in every hand-over).
  ASSERT_TRUE(Pump([&] { return Engine->BacklogCount() == 0; }, 30000));
  EXPECT_LT(ReceivedCount(), static_cast<std::size_t>(kResults));
  EXPECT_LT(chars, kJunk);
}

TEST_F(ReceiveTest, ABacklogOfLargeFramesIsBoundedInBytes) {
  // Frames may be 100 KB long: a stalled host (its output blocked) must not let a peer park a
  // thousand of them in memory.
  TSimpleEvent sentinelSeen;
  Engine->OnRxCommandBeforeAcknowledge = [&](TComponent*, std::uint8_t ot, std::uint8_t trn, bool result,
                                             const std::string&, bool&) {
    if (result && ot == 78 && trn == 78) sentinelSeen.SetEvent();
  };
  Login();
  constexpr int kResults = 200;
  const std::string big(90000, 'x');
  for (int i = 0; i < kResults; ++i) Sim->SendRaw(BuildFrame(31, static_cast<std::uint8_t>(i % 100), 1, "A/" + big + "/"));
  Sim->SendRaw(BuildFrame(78, 78, 1, "A//"));
  ASSERT_EQ(sentinelSeen.WaitFor(60000), TWaitResult::wrSignaled);
  EXPECT_LE(Engine->BacklogBytes(), 8u * 1024 * 1024);
  EXPECT_LT(Engine->BacklogCount(), kResults);
  // What was kept still reaches the host, and the count of bytes goes back to nothing with it.
  ASSERT_TRUE(Pump([&] { return Engine->BacklogCount() == 0; }, 30000));
  EXPECT_EQ(Engine->BacklogBytes(), 0u);
}

TEST_F(ReceiveTest, BurstArrivingAsACommandEndsIsHeldBackNotRefused) {
  // 60 deliveries in one write reach the engine just after a submission's answer, while the
  // command still holds the host's hand-over: the reader waits for the host instead of refusing
  // what it has already read, and every one of them is acknowledged and handed over once.
  Login();
  std::string burst;
  for (int i = 0; i < 60; ++i)
    burst += BuildFrame(52, static_cast<std::uint8_t>(i), 0,
                        "4477/555/////////////////3//" + StrToHex("burst " + std::to_string(i)) + "/////////////");
  std::atomic<bool> sent{false};
  Engine->OnRxCommandBeforeAcknowledge = [&](TComponent*, std::uint8_t ot, std::uint8_t, bool result,
                                             const std::string&, bool&) {
    if (result && ot == 51 && !sent.exchange(true)) Sim->SendRaw(burst);
  };
  EXPECT_NE(Engine->Submit("+4915199999999", "", "Hi", false, 255, 0, 0, 0, 0), 0);
  const auto acks = [&] {
    std::set<int> trns;
    for (const auto& f : Sim->Frames())
      if (f.Incoming && f.OT == 52 && f.Result) trns.insert(f.TRN);
    return trns.size();
  };
  EXPECT_TRUE(Pump([&] { return ReceivedCount() >= 60 && acks() >= 60; })) << ReceivedCount() << " handed over, "
                                                                        << acks() << " acknowledged";
  std::set<std::string> texts;
  for (const auto& c : ReceivedCopy()) texts.insert(c.Data);
  EXPECT_EQ(texts.size(), 60u);
}

TEST_F(ReceiveTest, PeerDropTurnsTheTransportBroken) {
  Login();
  Sim->AbortConnections();
  ASSERT_NE(Transport->Socket(), nullptr);
  // The transport has no event for this; the reader notices the reset within its wait bound.
  EXPECT_TRUE(WaitUntil([&] { return !Transport->Socket()->Connected(); }));
  EXPECT_FALSE(Transport->Socket()->Connected());
  EXPECT_TRUE(Transport->Active());
  EXPECT_EQ(Transport->Write("x", 1), 0);
  Engine->SetRecTimeout(100);
  Engine->SetRepeatCount(1);
  EXPECT_FALSE(Engine->TestConnection());
}

} // namespace
} // namespace tavrel::test
