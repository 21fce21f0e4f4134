// Commands: submission with its time stamp, refusals, repeats and time-outs, and what may delay or
// wake a command.
#include "engine_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <future>

#include "emi/emi_error.h"
#include "emi/format.h"
#include "platform/exceptions.h"

namespace tavrel::test {
namespace {

using TransactionTest = EngineFixture;

TEST_F(TransactionTest, SubmitReturnsTheSmscTimeStamp) {
  Login();
  std::vector<bool> busy;
  Engine->OnBusyChanged = [&](TComponent*, bool b) { busy.push_back(b); };

  const TDateTime stamp = Engine->Submit("+4915199999999", "", "Hi", false, 255, 0, 0, 0, 0);

  const auto submits = ClientFrames(51);
  ASSERT_EQ(submits.size(), 1u);
  const auto& f = submits[0];
  EXPECT_EQ(f.Field(0), "4915199999999");  // no SMT_INT_PREFIX: the "+" is dropped
  EXPECT_EQ(f.Field(1), "4477");           // default originator: SMSC_ADC, else USER
  EXPECT_EQ(f.Field(3), "0");
  EXPECT_EQ(f.Field(5), "0");
  EXPECT_EQ(f.Field(13), "0000");
  EXPECT_EQ(f.Field(18), "3");
  EXPECT_EQ(f.Field(20), "4869");
  EXPECT_EQ(f.Field(24), "");

  // The simulator answers "A//<recipient>:DDMMYYhhmmss"; the engine returns that time stamp.
  const auto answers = Sim->Frames();
  std::string sm;
  for (const auto& a : answers)
    if (!a.Incoming && a.OT == 51 && a.Result) sm = a.Field(2);
  ASSERT_NE(sm.find(':'), std::string::npos);
  EXPECT_DOUBLE_EQ(stamp, EMIToDateTime(sm.substr(sm.find(':') + 1)));
  EXPECT_NE(stamp, 0);
  EXPECT_EQ(busy, (std::vector<bool>{true, false}));
  // The answer taken by the command never reaches OnRxCommand.
  Pump([] { return false; }, 300);
  EXPECT_EQ(ReceivedCount(), 0u);
}

TEST_F(TransactionTest, RefusalRaisesTheSmscErrorCode) {
  Login();
  Sim->NakRecipient("123456789", 24);
  try {
    Engine->Submit("123456789", "", "too long", false, 255, 0, 0, 0, 0);
    ADD_FAILURE() << "submit did not fail";
  } catch (const EEMIError& e) {
    EXPECT_EQ(e.ErrorCode, 24);
    EXPECT_EQ(e.Message(), "24-Message too long");
  }
  EXPECT_EQ(Engine->NakError(), 24);
  EXPECT_FALSE(Engine->IsBusy());
}

// A NAK is a refusal whatever its code says: one with code 00 (no EMI error has it) or no number at
// all is a refusal of unknown cause, never taken for an acceptance.
TEST_F(TransactionTest, ANakWithoutAnErrorCodeIsStillARefusal) {
  Login();
  Sim->SetSilent(true);
  for (const char* code : {"00", "0", "+0", "x"}) {
    SCOPED_TRACE(code);
    const std::size_t from = Sim->Frames().size();
    std::thread smsc([&] {
      if (Sim->WaitForFrameFrom(from, [](const TSimFrame& f) { return f.Incoming && f.OT == 51; }, kWait) >= 0)
        Sim->SendRaw(BuildFrame(51, 0, 1, JoinFields({"N", code, ""})));
    });
    try {
      Engine->Submit("123456789", "", "refused", false, 255, 0, 0, 0, 0);
      ADD_FAILURE() << "taken for an acceptance";
    } catch (const EEMIError& e) {
      EXPECT_EQ(e.ErrorCode, -1);
    }
    smsc.join();
    EXPECT_EQ(Engine->NakError(), -1);
  }
}

TEST_F(TransactionTest, UnansweredCommandIsRepeatedThenFails) {
  Login();
  Sim->SetSilent(true);
  Engine->SetRecTimeout(150);
  Engine->SetRepeatCount(3);
  try {
    Engine->Submit("123", "", "x", false, 255, 0, 0, 0, 0);
    ADD_FAILURE() << "submit did not fail";
  } catch (const EEMIError& e) {
    EXPECT_EQ(e.ErrorCode, -1);
    EXPECT_EQ(e.Message(), "Expected server answer is \"ACK\" or \"NAK\"");
  }
  EXPECT_EQ(ClientFrames(51).size(), 3u);
  EXPECT_FALSE(Engine->IsBusy());
}

TEST_F(TransactionTest, SubmitOnAnInactiveEngineWritesNothing) {
  try {
    Engine->Submit("123", "", "x", false, 255, 0, 0, 0, 0);
    ADD_FAILURE() << "submit did not fail";
  } catch (const EConnectError& e) {
    EXPECT_EQ(e.Message(), "Connection is inactive");
  }
  EXPECT_EQ(Sim->FrameCount(), 0u);
}

// Frames that are not the answer may arrive while a command waits; none of them may cost the SMSC
// a second copy of the submission. Each is acknowledged (operations) and reaches the host after the
// command.
TEST_F(TransactionTest, OtherFramesDuringTheWaitNeitherEndItNorRepeatTheCommand) {
  const std::string deliver = "4477/555/////////////////3//6869/////////////";
  struct TCase {
    const char* Name;
    std::string Frames;  // sent while the submit waits for its answer
    int OT;
    bool Result;
  };
  const TCase cases[] = {
      {"deliveries", BuildFrame(52, 40, 0, deliver) + BuildFrame(52, 41, 0, deliver), 52, false},
      {"notification", BuildFrame(53, 42, 0, deliver), 53, false},
      {"result of another TRN", BuildFrame(51, 77, 1, "A//123:010125120000"), 51, true},
  };
  Login();
  // The answer comes late; the other frames arrive before it.
  Engine->SetRecTimeout(5000);
  Sim->SetAnswerDelay(1500);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::size_t from = Sim->FrameCount();
    const std::size_t rxBefore = ReceivedCount();
    auto done = std::async(std::launch::async, [&] {
      return Engine->Submit("123", "", "x", false, 255, 0, 0, 0, 0);
    });
    ASSERT_TRUE(WaitClientFrame(51, false, from));
    Sim->SendRaw(c.Frames);
    EXPECT_NE(done.get(), 0);
    std::size_t submits = 0;
    const auto frames = Sim->Frames();
    for (std::size_t i = from; i < frames.size(); ++i)
      submits += frames[i].Incoming && frames[i].OT == 51 && !frames[i].Result ? 1 : 0;
    EXPECT_EQ(submits, 1u) << "the SMSC received the submission more than once";
    // Once the command ended, the other frames went to the host.
    ASSERT_TRUE(Pump([&] { return ReceivedCount() > rxBefore; }));
    const auto rx = ReceivedCopy()[rxBefore];
    EXPECT_EQ(rx.OT, c.OT);
    EXPECT_EQ(rx.Result, c.Result);
  }
}

TEST_F(TransactionTest, NegativeEtxTimeoutDoesNotWaitForAHalfFrame) {
  Login();
  Engine->SetETXTimeout(-1);
  const std::string frame = BuildFrame(52, 5, 0, "4477/555/////////////////3//6869/////////////");
  Sim->SendRaw(frame.substr(0, 10));
  ASSERT_TRUE(Pump([&] { return Engine->BacklogCount() == 0 && Transport->InputCount() == 0; }));
  Pump([] { return false; }, 300);
  auto done = std::async(std::launch::async, [&] { return Engine->TestConnection(); });
  const bool finished = done.wait_for(std::chrono::milliseconds(kWait)) == std::future_status::ready;
  if (!finished) Sim->SendRaw(frame.substr(10));  // release the waiting command so the test can end
  EXPECT_TRUE(finished) << "a negative ETX time-out waited for the half frame";
  EXPECT_TRUE(done.get());
}

TEST_F(TransactionTest, PeerThatStopsReadingBreaksTheLinkInsteadOfHangingTheHost) {
  Login();
  Sim->SetReading(false);
  Engine->SetRecTimeout(250);  // every write is bounded by a few of these
  Engine->SetRepeatCount(1);
  const std::string text(1 << 20, 'x');
  auto writer = std::async(std::launch::async, [&]() -> std::string {
    for (int i = 0; i < 64; ++i) {
      try {
        Engine->Submit("123", "", text, false, 255, 0, 0, 0, 0);
      } catch (const ESocketError& e) {
        return e.Message();
      } catch (const std::exception&) {
        // unanswered: the SMSC reads nothing
      }
    }
    return "64 submissions of 2 MiB written to an SMSC that reads nothing";
  });
  const bool finished = writer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!finished) Sim->AbortConnections();  // a write blocked for ever: the reset releases it
  ASSERT_TRUE(finished) << "the write never gave up";
  const std::string outcome = writer.get();
  EXPECT_NE(outcome.find("), on API 'send'"), std::string::npos) << outcome;
  // The link is broken, so the owner rebuilds it; the engine itself is still usable.
  EXPECT_FALSE(Transport->Socket()->Connected());
  EXPECT_FALSE(Engine->TestConnection());
}

TEST_F(TransactionTest, AWriteThatFailsPartWayTellsHowMuchLeft) {
  // The bulk path reports a message as not sent only when none of its frame left: a failed write
  // must still say how far it got, or frames the SMSC may have taken are reported as never written
  // (and a host would send them again).
  Login();
  Sim->SetReading(false);
  Engine->SetRecTimeout(250);
  const std::string bytes(64 << 20, 'x');  // more than every buffer between the two ends
  std::size_t done = 0;
  auto writer = std::async(std::launch::async, [&] {
    try {
      Engine->WriteBytes(bytes, &done);
    } catch (const ESocketError&) {
      return true;
    }
    return false;
  });
  const bool finished = writer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!finished) Sim->AbortConnections();
  ASSERT_TRUE(finished) << "the write never gave up";
  EXPECT_TRUE(writer.get()) << "the write to an SMSC that reads nothing did not fail";
  EXPECT_GT(done, 0u);
  EXPECT_LT(done, bytes.size());
}

TEST_F(TransactionTest, HalfReceivedFrameHoldsTheWriteUntilItsEnd) {
  Login();
  Engine->SetETXTimeout(0);  // wait for the rest of the frame without limit
  const std::string frame = BuildFrame(52, 5, 0, "4477/555/////////////////3//6869/////////////");
  Sim->SendRaw(frame.substr(0, 10));
  // Let the first half reach the engine before the command starts.
  ASSERT_TRUE(Pump([&] { return Engine->BacklogCount() == 0 && Transport->InputCount() == 0; }));
  Pump([] { return false; }, 300);
  const std::size_t before = Sim->FrameCount();
  auto done = std::async(std::launch::async, [&] { return Engine->TestConnection(); });
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  Sim->SendRaw(frame.substr(10));
  EXPECT_TRUE(done.get());
  // The order on the wire: the acknowledgement of the completed 52 (or the keepalive) only after the
  // SMSC's frame was whole; nothing from the client between the two halves.
  const auto frames = Sim->Frames();
  for (std::size_t i = before; i < frames.size(); ++i)
    if (frames[i].Incoming) {
      EXPECT_TRUE(frames[i].OT == 52 || frames[i].OT == 31) << frames[i].Text;
    }
  EXPECT_EQ(ClientFrames(31).size(), 1u);
}

TEST_F(TransactionTest, CommandFromTheLogOfAWriteDoesNotWaitForThatWrite) {
  // A host that tests the connection from its log handler while a submission is being written: the
  // frame is logged before the write takes its turn, so the nested command finds no write running.
  Login();
  std::atomic<bool> nested{false};
  std::atomic<bool> nestedResult{false};
  Engine->OnFormatLog = [&](TComponent*, std::uint8_t channel, std::string& text) {
    if (channel != LogChannelTx || text.find("/O/51/") == std::string::npos || nested.exchange(true)) return;
    nestedResult = Engine->TestConnection();
  };
  auto submit = std::async(std::launch::async, [&] {
    return Engine->Submit("+4915199999999", "", "Hi", false, 255, 0, 0, 0, 0);
  });
  if (submit.wait_for(std::chrono::milliseconds(kWait)) != std::future_status::ready) {
    // The engine is deadlocked and cannot be freed: report and leave at once.
    std::fprintf(stderr, "Submit still blocked after a command from OnFormatLog\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
  EXPECT_NE(submit.get(), 0);
  EXPECT_TRUE(nested);
  EXPECT_TRUE(nestedResult);
  Engine->OnFormatLog = nullptr;
}

TEST_F(TransactionTest, NotificationFollowsASubmitThatAsksForIt) {
  Login();
  Engine->Submit("4915188888888", "", "please report", false, 255, 0, 7, 0, 0);
  ASSERT_TRUE(Pump([&] { return ReceivedCount() >= 1; }));
  const auto rx = ReceivedCopy()[0];
  EXPECT_EQ(rx.OT, 53);
  EXPECT_FALSE(rx.Result);
  EXPECT_TRUE(rx.OnMainThread);
  // AdC of a notification is the original sender, OAdC the original recipient.
  EXPECT_EQ(GetField(rx.Data, 0), "4477");
  EXPECT_EQ(GetField(rx.Data, 1), "4915188888888");
  EXPECT_EQ(ClientFrames(51)[0].Field(3), "1");
  EXPECT_EQ(ClientFrames(51)[0].Field(5), "7");
}

TEST_F(TransactionTest, ALateAckForAnEarlierRecipientIsNotTakenForTheNextSubmit) {
  // Every command goes out with TRN 00: the ACK of a submission that ended without its answer can
  // still arrive while the next one waits. Its SM names the earlier recipient, so it is not the
  // next one's answer and goes to the host like any other unsolicited result.
  Login();
  TSimRecipientFault late;
  late.AnswerLateMs = 1500;
  Sim->SetRecipientFault("111", late);
  late.AnswerLateMs = 3000;
  Sim->SetRecipientFault("222", late);
  Engine->SetRecTimeout(300);
  Engine->SetRepeatCount(1);
  EXPECT_THROW(Engine->Submit("111", "", "first", false, 255, 0, 0, 0, 0), EEMIError);

  Engine->SetRecTimeout(10000);
  const TDateTime stamp = Engine->Submit("222", "", "second", false, 255, 0, 0, 0, 0);
  std::string sm222;
  for (const auto& f : Sim->Frames())
    if (!f.Incoming && f.OT == 51 && f.Result && f.Field(2).rfind("222:", 0) == 0) sm222 = f.Field(2);
  ASSERT_FALSE(sm222.empty());
  EXPECT_DOUBLE_EQ(stamp, EMIToDateTime(sm222.substr(4)));

  ASSERT_TRUE(Pump([&] { return ReceivedCount() >= 1; }));
  Pump([] { return false; }, 300);
  const auto rx = ReceivedCopy();
  ASSERT_EQ(rx.size(), 1u) << "only the late answer is unsolicited";
  EXPECT_EQ(rx[0].OT, 51);
  EXPECT_TRUE(rx[0].Result);
  EXPECT_EQ(GetField(rx[0].Data, 2).substr(0, 4), "111:");
  bool logged = false;
  for (const auto& l : Logger->Lines())
    logged = logged || (l.Channel == LogChannelError && l.Text.find("not taken") != std::string::npos);
  EXPECT_TRUE(logged) << "the foreign ACK is logged on the error channel";
}

} // namespace
} // namespace tavrel::test
