// The windowed submitter against an SMSC that misbehaves per message: answers late (past twice the
// answer time-out), out of order, refuses some, stays silent for some, acknowledges naming another
// recipient, answers twice. Every result must equal what the simulator recorded it decided for that
// message; REPEAT_COUNT is 1, so each message is written once and gets one decision.
#include "submitter_fixture.h"

namespace tavrel::test {
namespace {

constexpr int kRecTimeout = 1000;
constexpr std::uint32_t kLateMs = 2500;  // more than 2 x kRecTimeout

struct THostileCase {
  const char* Name;
  int Window;
  int Count;
  // Message i gets a fault when i % Every == its residue (0: none of that fault).
  int LateEvery, NakEvery, SilentEvery, ForeignEvery, DuplicateEvery;
  bool Reverse;
  // Every answer this late, and writes this often at most: messages stay outstanding while TRNs
  // come round again, so that a stray answer meets a message waiting under its TRN.
  std::uint32_t AnswerDelayMs;
  double MaxPerSecond;
};

std::ostream& operator<<(std::ostream& os, const THostileCase& c) { return os << c.Name; }

class HostileSmsc : public SubmitterFixture, public ::testing::WithParamInterface<THostileCase> {
protected:
  // What the result of a message must be, from the simulator's decision for it.
  static void ExpectMatches(int i, const TSubmitResult& r, const TSimDecision& d) {
    SCOPED_TRACE("message " + std::to_string(i) + ": " + r.Text);
    if (!d.Answered || d.LateMs > static_cast<std::uint32_t>(kRecTimeout) || d.ForeignAdC) {
      // No answer, one too late to be waited for, or one for another recipient: never taken.
      EXPECT_EQ(r.Status, TSubmitStatus::NoAnswer);
    } else if (d.NakCode >= 0) {
      EXPECT_EQ(r.Status, TSubmitStatus::Refused);
      EXPECT_EQ(r.ErrorCode, d.NakCode);
    } else {
      EXPECT_EQ(r.Status, TSubmitStatus::Accepted);
    }
    EXPECT_EQ(r.Writes, 1);
  }
};

TEST_P(HostileSmsc, EveryResultIsWhatTheSmscDecided) {
  const THostileCase c = GetParam();
  Engine->SetRecTimeout(kRecTimeout);
  Engine->SetRepeatCount(1);
  Login();
  const auto hit = [](int i, int every, int residue) { return every > 0 && i % every == residue % every; };
  for (int i = 0; i < c.Count; ++i) {
    TSimRecipientFault f;
    if (hit(i, c.LateEvery, 1)) f.AnswerLateMs = kLateMs;
    if (hit(i, c.ForeignEvery, 4)) f.ForeignAdC = true;
    if (hit(i, c.DuplicateEvery, 5)) f.DuplicateAfterMs = 300;
    if (f.AnswerLateMs != 0 || f.ForeignAdC || f.DuplicateAfterMs != 0) Sim->SetRecipientFault(OnTheWire(i), f);
    // A late refusal stays a refusal the client cannot wait for; a duplicate is of an ACK.
    if (hit(i, c.NakEvery, 2) && f.DuplicateAfterMs == 0) Sim->NakRecipient(OnTheWire(i), 24);
    if (hit(i, c.SilentEvery, 3)) Sim->DropSubmits(OnTheWire(i), 1);
  }
  Sim->SetReverseAnswers(c.Reverse);
  Sim->SetAnswerDelay(c.AnswerDelayMs);
  TWindowedSubmitterOptions o;
  o.Window = c.Window;
  o.MaxPerSecond = c.MaxPerSecond;
  TWindowedSubmitter submitter(*Engine, o);
  const auto results = SubmitAll(submitter, c.Count);
  // Late answers and duplicates still on their way are dropped, not taken for anything.
  std::this_thread::sleep_for(std::chrono::milliseconds(kLateMs));

  std::map<std::string, std::vector<TSimDecision>> decided;
  for (const auto& d : Sim->SubmitDecisions()) decided[d.Recipient].push_back(d);
  for (const auto& [i, r] : results) {
    const auto& d = decided[OnTheWire(i)];
    ASSERT_EQ(d.size(), 1u) << "message " << i;
    ExpectMatches(i, r, d.front());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HostileSmsc,
    ::testing::Values(THostileCase{"LatePastTwiceTheTimeOut", 100, 400, 10, 7, 0, 0, 0, false, 200, 200},
                      THostileCase{"OutOfOrder", 100, 300, 0, 7, 0, 0, 0, true, 0, 0},
                      THostileCase{"NakForSome", 10, 100, 0, 3, 0, 0, 0, false, 0, 0},
                      THostileCase{"SilentForSome", 100, 400, 0, 7, 11, 0, 0, false, 200, 200},
                      THostileCase{"ForeignAdC", 100, 300, 0, 7, 0, 9, 0, false, 0, 0},
                      THostileCase{"DuplicateAnswers", 100, 400, 0, 7, 0, 0, 8, false, 200, 200},
                      THostileCase{"AllAtOnce", 100, 500, 13, 7, 11, 9, 8, true, 200, 200}),
    [](const ::testing::TestParamInfo<THostileCase>& info) { return std::string(info.param.Name); });

TEST_F(SubmitterFixture, LinkDroppedMidWindowEndsEveryMessageAsDecidedOrUnknown) {
  Engine->SetRecTimeout(5000);
  Engine->SetRepeatCount(1);
  Login();
  for (int i = 0; i < 60; i += 3) Sim->NakRecipient(OnTheWire(i), 24);
  // The second half of the window is answered only after the link is gone.
  for (int i = 30; i < 60; ++i) Sim->SetRecipientFault(OnTheWire(i), TSimRecipientFault{3000, false, 0});
  TWindowedSubmitterOptions o;
  o.Window = 100;
  TWindowedSubmitter submitter(*Engine, o);
  std::map<std::uint64_t, int> byId;
  for (int i = 0; i < 60; ++i) byId[submitter.Submit(Message(i))] = i;
  ASSERT_TRUE(WaitUntil([&] { return submitter.Completed() >= 30; }));
  Sim->AbortConnections();
  ASSERT_TRUE(submitter.WaitIdle(kWait));
  std::map<std::string, TSimDecision> decided;
  for (const auto& d : Sim->SubmitDecisions()) decided[d.Recipient] = d;
  for (const auto& [i, r] : Collect(submitter, byId)) {
    SCOPED_TRACE("message " + std::to_string(i) + ": " + r.Text);
    const TSimDecision& d = decided.at(OnTheWire(i));
    if (i < 30) {
      EXPECT_EQ(r.Status, d.NakCode >= 0 ? TSubmitStatus::Refused : TSubmitStatus::Accepted);
    } else {
      EXPECT_EQ(r.Status, TSubmitStatus::Unknown);
    }
  }
}

} // namespace
} // namespace tavrel::test
