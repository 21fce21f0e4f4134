// The windowed submitter against the simulator: many submissions outstanding on one session, each
// ending in exactly one result whatever the SMSC does.
#include "engine_fixture.h"

#include <map>
#include <set>

#include "emi/windowed_submitter.h"

namespace tavrel::test {
namespace {

class WindowedSubmitterTest : public EngineFixture {
protected:
  static std::string Recipient(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "+49151%07d", i);
    return text;
  }
  // As the simulator sees it (no SMT_INT_PREFIX: the "+" is dropped).
  static std::string OnTheWire(int i) { return Recipient(i).substr(1); }

  static TSubmitMessage Message(int i) {
    TSubmitMessage m;
    m.TargetNumber = Recipient(i);
    m.Msg = "message " + std::to_string(i);
    return m;
  }

  // Submits messages 0..count-1 and collects every result; fails the test on a missing or a
  // second result. Returns them by message number.
  std::map<int, TSubmitResult> SubmitAll(TWindowedSubmitter& submitter, int count) {
    std::map<std::uint64_t, int> byId;
    for (int i = 0; i < count; ++i) byId[submitter.Submit(Message(i))] = i;
    EXPECT_TRUE(submitter.WaitIdle(60000)) << "results missing: " << submitter.Completed() << " of " << count;
    return Collect(submitter, byId);
  }

  std::map<int, TSubmitResult> Collect(TWindowedSubmitter& submitter, const std::map<std::uint64_t, int>& byId) {
    std::map<int, TSubmitResult> results;
    TSubmitResult r;
    while (submitter.TakeResult(r)) {
      const auto it = byId.find(r.Id);
      if (it == byId.end()) {
        ADD_FAILURE() << "result for an unknown id " << r.Id;
        continue;
      }
      EXPECT_TRUE(results.emplace(it->second, r).second) << "a second result for message " << it->second;
    }
    EXPECT_EQ(results.size(), byId.size());
    return results;
  }

  // Submissions the simulator received, per recipient as on the wire.
  std::map<std::string, int> SubmitsReceived() const {
    std::map<std::string, int> n;
    for (const auto& f : ClientFrames(51))
      if (!f.Result) ++n[f.Field(0)];
    return n;
  }
};

struct TWindowCase {
  int Window;
  int Count;
  bool Reverse;
};

class WindowedSubmitterAnswers : public WindowedSubmitterTest,
                                 public ::testing::WithParamInterface<TWindowCase> {};

TEST_P(WindowedSubmitterAnswers, EveryMessageAcceptedOnceWithItsTimeStamp) {
  const TWindowCase c = GetParam();
  Login();
  Sim->SetReverseAnswers(c.Reverse);
  TWindowedSubmitterOptions o;
  o.Window = c.Window;
  TWindowedSubmitter submitter(*Engine, o);
  const auto results = SubmitAll(submitter, c.Count);
  for (const auto& [i, r] : results) {
    EXPECT_EQ(r.Status, TSubmitStatus::Accepted) << i << ": " << r.Text;
    EXPECT_NE(r.TimeStamp, 0) << i;
    EXPECT_EQ(r.Writes, 1) << i;
    EXPECT_FALSE(r.Repeated()) << i;
  }
  // Each message reached the SMSC exactly once.
  const auto received = SubmitsReceived();
  EXPECT_EQ(received.size(), static_cast<std::size_t>(c.Count));
  for (const auto& [to, n] : received) EXPECT_EQ(n, 1) << to;
  // No answer was left over for the host.
  Pump([] { return false; }, 200);
  EXPECT_EQ(ReceivedCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowedSubmitterAnswers,
                         ::testing::Values(TWindowCase{1, 20, false}, TWindowCase{10, 200, false},
                                           TWindowCase{100, 500, false}, TWindowCase{100, 500, true},
                                           TWindowCase{10, 200, true}));

TEST_F(WindowedSubmitterTest, TrnsWrapPastNinetyNineWithAHundredOutstanding) {
  Login();
  // Hold the answers back so that the whole window is outstanding at once.
  Sim->SetAnswerDelay(100);
  TWindowedSubmitterOptions o;
  o.Window = 100;
  TWindowedSubmitter submitter(*Engine, o);
  const auto results = SubmitAll(submitter, 350);
  for (const auto& [i, r] : results) EXPECT_EQ(r.Status, TSubmitStatus::Accepted) << i << ": " << r.Text;
  std::map<int, int> perTrn;
  for (const auto& f : ClientFrames(51))
    if (!f.Result) ++perTrn[f.TRN];
  ASSERT_EQ(perTrn.size(), 100u);  // 00 to 99, all of them
  EXPECT_EQ(perTrn.begin()->first, 0);
  EXPECT_EQ(perTrn.rbegin()->first, 99);
  for (const auto& [trn, n] : perTrn) EXPECT_GE(n, 3) << "TRN " << trn;
}

TEST_F(WindowedSubmitterTest, TrnZeroStaysTheEnginesBelowAFullWindow) {
  // The engine's own commands (keepalive 51 among them) always use TRN 00; a window below 100 never
  // needs it, so their answers and the submitter's can never be taken for each other.
  Login();
  Sim->SetAnswerDelay(20);
  TWindowedSubmitterOptions o;
  o.Window = 99;
  TWindowedSubmitter submitter(*Engine, o);
  const auto results = SubmitAll(submitter, 250);
  for (const auto& [i, r] : results) EXPECT_EQ(r.Status, TSubmitStatus::Accepted) << i << ": " << r.Text;
  std::map<int, int> perTrn;
  for (const auto& f : ClientFrames(51))
    if (!f.Result) ++perTrn[f.TRN];
  EXPECT_EQ(perTrn.count(0), 0u);
  EXPECT_EQ(perTrn.size(), 99u);  // 01 to 99
}

TEST_F(WindowedSubmitterTest, RefusedMessagesCarryTheCodeAndItsText) {
  Login();
  Sim->NakRecipient(OnTheWire(3), 24);
  Sim->NakRecipient(OnTheWire(7), 6);
  TWindowedSubmitter submitter(*Engine);
  const auto results = SubmitAll(submitter, 12);
  for (const auto& [i, r] : results) {
    if (i == 3) {
      EXPECT_EQ(r.Status, TSubmitStatus::Refused);
      EXPECT_EQ(r.ErrorCode, 24);
      EXPECT_EQ(r.Text, "24-Message too long");
    } else if (i == 7) {
      EXPECT_EQ(r.Status, TSubmitStatus::Refused);
      EXPECT_EQ(r.ErrorCode, 6);
      EXPECT_EQ(r.Text, "06-AdC invalid");
    } else {
      EXPECT_EQ(r.Status, TSubmitStatus::Accepted) << i;
    }
    EXPECT_EQ(r.Writes, 1) << i;  // a refusal is an answer: never written again
  }
}

TEST_F(WindowedSubmitterTest, UnansweredMessagesAreRepeatedAndSaySo) {
  Engine->SetRecTimeout(300);
  Engine->SetRepeatTimeout(50);
  Engine->SetRepeatCount(3);
  Login();
  Sim->DropSubmits(OnTheWire(2), 1);  // answered on the second write
  Sim->DropSubmits(OnTheWire(5), 3);  // never answered
  TWindowedSubmitter submitter(*Engine);
  const auto results = SubmitAll(submitter, 8);
  const auto received = SubmitsReceived();
  for (const auto& [i, r] : results) {
    if (i == 2) {
      EXPECT_EQ(r.Status, TSubmitStatus::Accepted);
      EXPECT_TRUE(r.Repeated());
      EXPECT_EQ(r.Writes, 2);
    } else if (i == 5) {
      EXPECT_EQ(r.Status, TSubmitStatus::NoAnswer);
      EXPECT_EQ(r.Writes, 3);
      EXPECT_TRUE(r.Repeated());
      EXPECT_NE(r.Text.find("never answered: 3 attempts"), std::string::npos) << r.Text;
    } else {
      EXPECT_EQ(r.Status, TSubmitStatus::Accepted) << i;
      EXPECT_FALSE(r.Repeated()) << i;
    }
    // Written exactly as often as the result says.
    EXPECT_EQ(received.at(OnTheWire(i)), r.Writes) << i;
  }
}

TEST_F(WindowedSubmitterTest, ThrottlingRefusalPausesThenSucceeds) {
  Login();
  Sim->ThrottleSubmits(4, 4);  // every 4th submission: NAK 04
  TWindowedSubmitterOptions o;
  o.Window = 10;
  o.BackoffMs = 20;
  o.MaxBackoffMs = 100;
  TWindowedSubmitter submitter(*Engine, o);
  const auto results = SubmitAll(submitter, 40);
  int throttled = 0;
  for (const auto& [i, r] : results) {
    EXPECT_EQ(r.Status, TSubmitStatus::Accepted) << i << ": " << r.Text;
    EXPECT_FALSE(r.Repeated()) << i;
    EXPECT_EQ(r.Writes, r.Throttled + 1) << i;
    throttled += r.Throttled;
  }
  EXPECT_GE(throttled, 10);
}

TEST_F(WindowedSubmitterTest, ThrottledTooOftenEndsRefused) {
  Login();
  Sim->ThrottleSubmits(1, 4);  // every submission refused
  TWindowedSubmitterOptions o;
  o.BackoffMs = 5;
  o.MaxBackoffMs = 10;
  o.MaxThrottled = 2;
  TWindowedSubmitter submitter(*Engine, o);
  const auto results = SubmitAll(submitter, 3);
  for (const auto& [i, r] : results) {
    EXPECT_EQ(r.Status, TSubmitStatus::Refused) << i;
    EXPECT_EQ(r.ErrorCode, 4);
    EXPECT_EQ(r.Throttled, 2);
    EXPECT_EQ(r.Writes, 3);
  }
}

TEST_F(WindowedSubmitterTest, DroppedLinkReportsEveryMessage) {
  Engine->SetRecTimeout(500);
  Engine->SetRepeatTimeout(50);
  Login();
  Sim->SetSilent(true);
  TWindowedSubmitterOptions o;
  o.Window = 20;
  TWindowedSubmitter submitter(*Engine, o);
  std::map<std::uint64_t, int> byId;
  for (int i = 0; i < 20; ++i) byId[submitter.Submit(Message(i))] = i;
  ASSERT_TRUE(WaitUntil([&] { return ClientFrames(51).size() >= 20; }));
  Sim->AbortConnections();
  ASSERT_TRUE(submitter.WaitIdle(kWait));
  // Submitted after the loss was seen: never written.
  for (int i = 20; i < 25; ++i) byId[submitter.Submit(Message(i))] = i;
  ASSERT_TRUE(submitter.WaitIdle(kWait));
  const auto results = Collect(submitter, byId);
  for (const auto& [i, r] : results) {
    EXPECT_NE(r.Status, TSubmitStatus::Accepted) << i;
    EXPECT_FALSE(r.Text.empty()) << i;
    if (i >= 20) {
      EXPECT_EQ(r.Status, TSubmitStatus::NotSent) << i << ": " << r.Text;
    }
  }
}

TEST_F(WindowedSubmitterTest, ClosingReportsWhatIsOutstanding) {
  Login();
  Sim->SetSilent(true);
  TWindowedSubmitter submitter(*Engine);
  std::map<std::uint64_t, int> byId;
  for (int i = 0; i < 5; ++i) byId[submitter.Submit(Message(i))] = i;
  submitter.Close();
  const auto results = Collect(submitter, byId);
  for (const auto& [i, r] : results) {
    EXPECT_EQ(r.Status, TSubmitStatus::Unknown) << i;
    EXPECT_EQ(r.Text, "the session was closed before the SMSC answered");
  }
  // After closing, a message ends at once as not sent.
  const std::uint64_t late = submitter.Submit(Message(9));
  TSubmitResult r;
  ASSERT_TRUE(submitter.TakeResult(r));
  EXPECT_EQ(r.Id, late);
  EXPECT_EQ(r.Status, TSubmitStatus::NotSent);
}

TEST_F(WindowedSubmitterTest, DeliveriesKeepFlowingMeanwhile) {
  Login();
  TWindowedSubmitterOptions o;
  o.Window = 10;
  TWindowedSubmitter submitter(*Engine, o);
  constexpr int kDeliveries = 30;
  std::thread smsc([&] {
    for (int i = 0; i < kDeliveries; ++i) {
      Sim->SendDeliverSM("4477", "4915100000001", "reply " + std::to_string(i));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::map<std::uint64_t, int> byId;
  for (int i = 0; i < 300; ++i) byId[submitter.Submit(Message(i))] = i;
  smsc.join();
  ASSERT_TRUE(submitter.WaitIdle(kWait));
  for (const auto& [i, r] : Collect(submitter, byId)) EXPECT_EQ(r.Status, TSubmitStatus::Accepted) << i;
  ASSERT_TRUE(Pump([&] { return ReceivedCount() >= kDeliveries; }));
  std::set<std::string> texts;
  for (const auto& c : ReceivedCopy()) {
    EXPECT_EQ(c.OT, 52);
    EXPECT_FALSE(c.Result);
    EXPECT_TRUE(c.OnMainThread);
    texts.insert(c.Data);
  }
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(kDeliveries));  // none twice
}

} // namespace
} // namespace tavrel::test
