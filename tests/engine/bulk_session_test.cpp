// A campaign keeps its session: the windowed submitter with a bulk session keeper against the
// simulator dropping the link mid-campaign, timing out an idle client, listening on a second
// address only, and going away for good. Results are compared with the simulator's own record.
#include "submitter_fixture.h"

#include <atomic>
#include <future>

#include "emi/bulk_session_keeper.h"
#include "emi/emi_session_keeper.h"
#include "emi/smsc_address.h"

namespace tavrel::test {
namespace {

// A port on loopback that nothing listens on: a simulator's, stopped.
std::uint16_t ClosedPort() {
  TSimConfig config;
  TSmscSimulator gone(config);
  gone.Start();
  const std::uint16_t port = gone.Port();
  gone.Stop();
  return port;
}

class BulkSession : public SubmitterFixture {
protected:
  static TBulkSessionOptions Quick() {
    TBulkSessionOptions o;
    o.KeepAliveIntervalMs = 0;
    o.ReconnectPauseMs = 1000;
    o.FirstPauseMs = 100;
    return o;
  }
  int Logins() const { return static_cast<int>(ClientFrames(60).size()); }
};

TEST_F(BulkSession, DroppedLinkEndsWrittenMessagesUnknownAndSendsTheRestOnANewSession) {
  Engine->SetRecTimeout(5000);
  Engine->SetRepeatCount(1);
  Login();
  constexpr int kCount = 60;
  // Messages 20..29 fill the window and are answered only after the link is gone.
  for (int i = 20; i < 30; ++i) Sim->SetRecipientFault(OnTheWire(i), TSimRecipientFault{3000, false, 0});
  TWindowedSubmitterOptions o;
  o.Window = 10;
  TWindowedSubmitter submitter(*Engine, o);
  TBulkSessionKeeper keeper(*Engine, submitter, Quick());
  std::thread dropper([&] {
    // Once the last of them is written, the SMSC drops the link.
    if (Sim->WaitForFrame([](const TSimFrame& f) { return f.Incoming && f.OT == 51 && f.Field(0) == OnTheWire(29); },
                          kWait))
      Sim->AbortConnections();
  });
  std::map<std::uint64_t, int> byId;
  for (int i = 0; i < kCount; ++i) byId[submitter.Submit(Message(i))] = i;
  EXPECT_TRUE(submitter.WaitIdle(30000));
  dropper.join();
  EXPECT_EQ(keeper.Reconnects(), 1);
  EXPECT_EQ(Logins(), 2);

  std::map<std::string, std::vector<TSimDecision>> decided;
  for (const auto& d : Sim->SubmitDecisions()) decided[d.Recipient].push_back(d);
  for (const auto& [i, r] : Collect(submitter, byId)) {
    SCOPED_TRACE("message " + std::to_string(i) + ": " + r.Text);
    // Written once, never again by itself, and decided by the SMSC that one time.
    const auto& d = decided[OnTheWire(i)];
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(r.Writes, 1);
    if (d.front().LateMs > 0) {
      // Its answer left after the link was gone: the client cannot know.
      EXPECT_EQ(r.Status, TSubmitStatus::Unknown);
    } else {
      EXPECT_EQ(d.front().NakCode, -1);
      EXPECT_EQ(r.Status, TSubmitStatus::Accepted);
    }
  }
}

// A TRN whose message ended without an answer is kept out of use for a while, so that a late answer
// is never taken for the next message's. Answers of a lost session can never come on the next one:
// a full window lost with the link does not hold the new session's messages back.
TEST_F(BulkSession, TrnsOfALostSessionAreFreeOnTheNextOne) {
  Engine->SetRecTimeout(60000);  // kept out of use for minutes
  Login();
  for (int i = 0; i < 100; ++i) Sim->DropSubmits(OnTheWire(i), 1);
  TWindowedSubmitterOptions o;
  o.Window = 100;
  TWindowedSubmitter submitter(*Engine, o);
  TBulkSessionKeeper keeper(*Engine, submitter, Quick());
  std::map<std::uint64_t, int> byId;
  for (int i = 0; i < 100; ++i) byId[submitter.Submit(Message(i))] = i;
  ASSERT_TRUE(Sim->WaitForFrame([](const TSimFrame& f) { return f.Incoming && f.OT == 51 && f.Field(0) == OnTheWire(99); },
                                kWait));
  Sim->AbortConnections();
  ASSERT_TRUE(WaitUntil([&] { return keeper.Reconnects() == 1; }));
  auto second = std::async(std::launch::async, [&] {
    std::map<std::uint64_t, int> ids;
    for (int i = 100; i < 200; ++i) ids[submitter.Submit(Message(i))] = i;
    return ids;
  });
  ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the new session's messages waited for the old session's TRNs";
  for (const auto& [id, i] : second.get()) byId[id] = i;
  ASSERT_TRUE(submitter.WaitIdle(30000));
  for (const auto& [i, r] : Collect(submitter, byId)) {
    SCOPED_TRACE("message " + std::to_string(i) + ": " + r.Text);
    EXPECT_EQ(r.Status, i < 100 ? TSubmitStatus::Unknown : TSubmitStatus::Accepted);
  }
}

class IdleTimingOutSmsc : public BulkSession {
protected:
  void ConfigureSimulator(TSimConfig& config) override { config.IdleTimeoutMs = 1500; }
};

TEST_F(IdleTimingOutSmsc, KeepalivesKeepTheSessionAcrossLongGapsBetweenMessages) {
  Login();
  TWindowedSubmitterOptions o;
  o.Window = 10;
  o.MaxPerSecond = 0.4;  // 2.5 s between messages, longer than the SMSC's idle time-out
  TWindowedSubmitter submitter(*Engine, o);
  TBulkSessionOptions k = Quick();
  k.KeepAliveIntervalMs = 500;
  TBulkSessionKeeper keeper(*Engine, submitter, k);
  const auto results = SubmitAll(submitter, 4);
  for (const auto& [i, r] : results) EXPECT_EQ(r.Status, TSubmitStatus::Accepted) << "message " << i << ": " << r.Text;
  EXPECT_EQ(keeper.Reconnects(), 0);
  EXPECT_EQ(Logins(), 1);
  EXPECT_FALSE(ClientFrames(31).empty());  // the keepalives
  for (const auto& f : Sim->Frames()) EXPECT_EQ(f.Connection, 1);
}

// Without a keeper the same SMSC ends the session: the messages after it are not sent.
TEST_F(IdleTimingOutSmsc, WithoutKeepalivesTheSessionTimesOut) {
  Login();
  TWindowedSubmitterOptions o;
  o.MaxPerSecond = 0.4;
  TWindowedSubmitter submitter(*Engine, o);
  const auto results = SubmitAll(submitter, 3);
  EXPECT_EQ(results.at(2).Status, TSubmitStatus::NotSent);
}

// How a reconnect wait ends: the keeper's Stop, the host's stop flag, the submitter's Stop, or the
// keeper giving up on an SMSC that stays away.
enum class TEnd { KeeperStop, StopFlag, SubmitterStop, GiveUp };
struct TEndCase {
  const char* Name;
  TEnd End;
};

class ReconnectWait : public BulkSession, public ::testing::WithParamInterface<TEndCase> {};

TEST_P(ReconnectWait, EndsAtOnceAndTheHeldMessageEndsNotSent) {
  const TEndCase c = GetParam();
  Login();
  TWindowedSubmitter submitter(*Engine);
  std::atomic<bool> stopFlag{false};
  TBulkSessionOptions k = Quick();
  k.StopRequested = [&] { return stopFlag.load(); };
  // Long pauses between opens, so that only the end asked for ends the wait; giving up: two opens.
  k.FirstPauseMs = c.End == TEnd::GiveUp ? 100 : 600000;
  k.ReconnectPauseMs = 600000;
  k.MaxAttempts = c.End == TEnd::GiveUp ? 2 : 10;
  TBulkSessionKeeper keeper(*Engine, submitter, k);
  Sim->Stop();  // the SMSC goes away: the link breaks, and every open is refused
  ASSERT_TRUE(WaitUntil([&] { return submitter.LinkDown(); }));
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& l : Logger->Lines())
      if (l.Text.find("Reconnect attempt 1 failed") != std::string::npos) return true;
    return false;
  }));
  auto held = std::async(std::launch::async, [&] { return submitter.Submit(Message(1)); });
  switch (c.End) {
    case TEnd::KeeperStop: keeper.Stop(); break;
    case TEnd::StopFlag: stopFlag.store(true); break;
    case TEnd::SubmitterStop: submitter.Stop(); break;
    case TEnd::GiveUp: break;
  }
  ASSERT_EQ(held.wait_for(std::chrono::milliseconds(kWait)), std::future_status::ready);
  const std::uint64_t id = held.get();
  TSubmitResult r;
  ASSERT_TRUE(submitter.WaitResult(r, kWait));
  EXPECT_EQ(r.Id, id);
  EXPECT_EQ(r.Status, TSubmitStatus::NotSent) << r.Text;
  EXPECT_EQ(keeper.GaveUp(), c.End == TEnd::GiveUp);
  if (c.End == TEnd::GiveUp) {
    EXPECT_NE(keeper.Failure().find("after 2 attempts"), std::string::npos) << keeper.Failure();
#ifndef _WIN32
    // The socket's reason in this system's words.
    EXPECT_EQ(keeper.Failure().find("Windows"), std::string::npos) << keeper.Failure();
#endif
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, ReconnectWait,
                         ::testing::Values(TEndCase{"KeeperStop", TEnd::KeeperStop},
                                           TEndCase{"StopFlag", TEnd::StopFlag},
                                           TEndCase{"SubmitterStop", TEnd::SubmitterStop},
                                           TEndCase{"GiveUp", TEnd::GiveUp}),
                         [](const ::testing::TestParamInfo<TEndCase>& info) { return std::string(info.param.Name); });

// ALT_IP and ALT_PORT: the first address refuses, the second is the SMSC.
struct TAltCase {
  const char* Name;
  bool AltIP, AltPort;  // which keys are set (ALT_PORT is the simulator's)
  bool Opens;
};

class SecondAddress : public BulkSession, public ::testing::WithParamInterface<TAltCase> {
protected:
  void SetAddress(TEMIClient& e) {
    const TAltCase c = GetParam();
    e.SetParam("IP", "127.0.0.1");
    e.SetParam("PORT", std::to_string(ClosedPort()));
    if (c.AltIP) e.SetParam("ALT_IP", "127.0.0.1");
    if (c.AltPort) e.SetParam("ALT_PORT", std::to_string(Sim->Port()));
  }
};

TEST_P(SecondAddress, EngineOpensThereWhenTheFirstRefuses) {
  const TAltCase c = GetParam();
  SetAddress(*Engine);
  ApplySmscAddress(*Engine, *Transport);
  if (c.Opens) {
    Login();
    EXPECT_TRUE(Engine->Active());
    EXPECT_EQ(Transport->ConnectedTo(), "127.0.0.1:" + std::to_string(Sim->Port()));
    EXPECT_EQ(Logins(), 1);
  } else {
    EXPECT_THROW(Login(), std::exception);
    EXPECT_EQ(Sim->ConnectionCount(), 0);
  }
}

TEST_P(SecondAddress, SessionKeeperOpensThereWhenTheFirstRefuses) {
  const TAltCase c = GetParam();
  auto keeper = MakeOwned<TEMISessionKeeper>(nullptr);
  TEMIClient& e = *keeper->Engine();
  SetAddress(e);
  e.SetParam("USER", "4477");
  e.SetParam("PASSWORD", "secret");
  if (c.Opens) {
    keeper->SetActive(true);
    EXPECT_TRUE(keeper->Active());
    EXPECT_EQ(keeper->Transport()->ConnectedTo(), "127.0.0.1:" + std::to_string(Sim->Port()));
  } else {
    EXPECT_THROW(keeper->SetActive(true), std::exception);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, SecondAddress,
                         ::testing::Values(TAltCase{"BothKeys", true, true, true},
                                           TAltCase{"PortOnly", false, true, true},
                                           TAltCase{"NoneTheFirstRefuses", false, false, false}),
                         [](const ::testing::TestParamInfo<TAltCase>& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tavrel::test
