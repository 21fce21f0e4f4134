// Split messages through the windowed submitter: every part its own operation in the window, one
// result per message, compared with what the simulator decided for each part.
#include "submitter_fixture.h"

#include <future>

#include "emi/text/incoming_text.h"

namespace tavrel::test {
namespace {

class WindowedSplitTest : public SubmitterFixture {
protected:
  // A submission as the simulator received it: its part number (0 for an unsplit one) and its text.
  struct TReceivedPart {
    int TRN;
    int Sequence;
    int Total;
    std::string Text;
  };
  std::vector<TReceivedPart> ReceivedParts() const {
    std::vector<TReceivedPart> out;
    for (const auto& f : ClientFrames(51)) {
      if (f.Result) continue;
      const TIncomingText t = DecodeIncomingText(f.Field(18), f.Field(20), f.Field(30));
      out.push_back({f.TRN, t.Concatenated ? t.Concat.Sequence : 0, t.Concatenated ? t.Concat.Total : 0, t.Text});
    }
    return out;
  }

  static TSubmitMessage Text(int I, const std::string& Utf8) {
    TSubmitMessage m = Message(I);
    m.Msg = Utf8;
    m.EncodeText = true;
    return m;
  }
};

std::string Repeat(const std::string& S, int N) {
  std::string out;
  for (int i = 0; i < N; ++i) out += S;
  return out;
}

TEST_F(WindowedSplitTest, ARefusedPartIsNamedAndNothingIsSentAgain) {
  Login();
  Sim->ThrottleSubmits(2, 24);  // the second submission, part 2, is refused (24 is no throttling code)
  TWindowedSubmitter submitter(*Engine);
  const std::string text = Repeat("0123456789", 40);  // 400 GSM characters: 3 parts of 153
  const std::uint64_t id = submitter.Submit(Text(1, text));
  ASSERT_TRUE(submitter.WaitIdle(30000));
  TSubmitResult r;
  ASSERT_TRUE(submitter.TakeResult(r));
  EXPECT_EQ(r.Id, id);
  EXPECT_FALSE(submitter.TakeResult(r)) << "one result per message";

  // What the simulator received and decided, part by part.
  const auto parts = ReceivedParts();
  const auto decisions = Sim->SubmitDecisions();
  ASSERT_EQ(parts.size(), 3u) << "each part written once, none again";
  ASSERT_EQ(decisions.size(), 3u);
  ASSERT_EQ(r.Parts.size(), 3u);
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const TReceivedPart& p = parts[i];
    ASSERT_EQ(decisions[i].TRN, p.TRN);
    ASSERT_EQ(p.Total, 3);
    ASSERT_EQ(p.Sequence, static_cast<int>(i) + 1);
    joined += p.Text;
    const TSubmitPartResult& mine = r.Parts[static_cast<std::size_t>(p.Sequence - 1)];
    EXPECT_EQ(mine.Writes, 1);
    if (decisions[i].NakCode < 0) {
      EXPECT_EQ(mine.Status, TSubmitStatus::Accepted) << "part " << p.Sequence;
      EXPECT_EQ(mine.SCTS.size(), 12u);
    } else {
      EXPECT_EQ(mine.Status, TSubmitStatus::Refused) << "part " << p.Sequence;
      EXPECT_EQ(mine.ErrorCode, decisions[i].NakCode);
    }
  }
  EXPECT_EQ(joined, text);
  EXPECT_EQ(decisions[1].NakCode, 24);
  EXPECT_EQ(r.Status, TSubmitStatus::Refused);
  EXPECT_EQ(r.ErrorCode, 24);
  EXPECT_EQ(r.Text, "part 2/3 refused: 24-Message too long");
  EXPECT_EQ(r.Writes, 3);
  EXPECT_EQ(r.Recipient, OnTheWire(1));
  EXPECT_EQ(r.SCTS, r.Parts[0].SCTS);
  EXPECT_NE(r.TimeStamp, 0);
}

struct TSplitCase {
  const char* Name;
  std::string Text;
  int Parts;  // as the simulator receives them; 1: one unsplit operation
};

class WindowedSplitCases : public WindowedSplitTest, public ::testing::WithParamInterface<TSplitCase> {};

TEST_P(WindowedSplitCases, EveryPartAcceptedGivesOneAcceptedResult) {
  const TSplitCase c = GetParam();
  Login();
  TWindowedSubmitterOptions o;
  o.Window = 4;
  TWindowedSubmitter submitter(*Engine, o);
  // Several messages at once, so that parts of different messages share the window.
  const int count = 5;
  std::map<std::uint64_t, int> byId;
  for (int i = 0; i < count; ++i) byId[submitter.Submit(Text(i, c.Text))] = i;
  ASSERT_TRUE(submitter.WaitIdle(30000));
  const auto results = Collect(submitter, byId);
  const auto parts = ReceivedParts();
  EXPECT_EQ(parts.size(), static_cast<std::size_t>(count * c.Parts));
  for (const auto& [i, r] : results) {
    EXPECT_EQ(r.Status, TSubmitStatus::Accepted) << i << ": " << r.Text;
    EXPECT_EQ(r.Parts.size(), c.Parts == 1 ? 0u : static_cast<std::size_t>(c.Parts));
    EXPECT_EQ(r.Writes, c.Parts);
    EXPECT_EQ(r.SCTS.size(), 12u);
    for (const auto& p : r.Parts) EXPECT_EQ(p.Status, TSubmitStatus::Accepted);
  }
  for (const auto& [to, n] : SubmitsReceived()) EXPECT_EQ(n, c.Parts) << to;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WindowedSplitCases,
    ::testing::Values(TSplitCase{"Gsm160", Repeat("a", 160), 1}, TSplitCase{"Gsm161", Repeat("a", 161), 2},
                      TSplitCase{"Ucs2Cyrillic300", Repeat("\xD0\x96", 300), 5},
                      TSplitCase{"Ucs2Two", Repeat("\xD0\x96", 100), 2}),
    [](const ::testing::TestParamInfo<TSplitCase>& i) { return std::string(i.param.Name); });

TEST_F(WindowedSplitTest, MoreThanMaxPartsIsNotSentAndSaysWhy) {
  Login();
  TWindowedSubmitter submitter(*Engine);
  TSubmitMessage m = Text(1, Repeat("x", 400));
  m.Text.MaxParts = 2;
  submitter.Submit(m);
  TSubmitResult r;
  ASSERT_TRUE(submitter.WaitResult(r, 10000));
  EXPECT_EQ(r.Status, TSubmitStatus::NotSent);
  EXPECT_NE(r.Text.find("3 parts"), std::string::npos) << r.Text;
  EXPECT_TRUE(ReceivedParts().empty());
}

TEST_F(WindowedSplitTest, ClosingMidMessageEndsItUnknownNotUnsent) {
  // Part 1 accepted, part 2 written and never answered: the SMSC holds part of the message, so it
  // must not end as if it had never gone out.
  Engine->SetRecTimeout(60000);
  Login();
  Sim->SetAnswerDelay(1000);  // time to set the fault before part 1's answer lets part 2 go
  TWindowedSubmitterOptions o;
  o.Window = 1;
  TWindowedSubmitter submitter(*Engine, o);
  auto submitting = std::async(std::launch::async, [&] { return submitter.Submit(Text(1, Repeat("\xD0\x96", 100))); });
  struct TCloseFirst {  // a failed assertion must not leave the Submit above waiting
    TWindowedSubmitter& S;
    ~TCloseFirst() { S.Close(); }
  } closeFirst{submitter};
  ASSERT_TRUE(WaitUntil([&] { return Sim->SubmitDecisions().size() >= 1; }));
  Sim->DropSubmits(OnTheWire(1), 1);  // the next one to the recipient, part 2, is not answered
  const bool two = Pump([&] { return Sim->SubmitDecisions().size() >= 2; });
  ASSERT_TRUE(two);
  submitting.get();
  submitter.Close();
  TSubmitResult r;
  ASSERT_TRUE(submitter.TakeResult(r));
  const auto decisions = Sim->SubmitDecisions();
  ASSERT_EQ(decisions.size(), 2u);
  ASSERT_TRUE(decisions[0].Answered);
  ASSERT_FALSE(decisions[1].Answered);
  ASSERT_EQ(r.Parts.size(), 2u);
  EXPECT_EQ(r.Parts[0].Status, TSubmitStatus::Accepted);
  EXPECT_EQ(r.Parts[1].Status, TSubmitStatus::Unknown);
  EXPECT_EQ(r.Status, TSubmitStatus::Unknown);
  EXPECT_NE(r.Text.find("part 2/2 unknown"), std::string::npos) << r.Text;
}

// The result of a split message from its parts' ends.
struct TSummaryCase {
  std::vector<TSubmitStatus> Parts;
  TSubmitStatus Expected;
};

class SplitSummary : public ::testing::TestWithParam<TSummaryCase> {};

TEST_P(SplitSummary, StatusFollowsTheParts) {
  TSubmitResult r;
  for (TSubmitStatus s : GetParam().Parts) {
    TSubmitPartResult p;
    p.Status = s;
    p.Writes = s == TSubmitStatus::NotSent ? 0 : 1;
    p.SCTS = s == TSubmitStatus::Accepted ? "151226191000" : "";
    r.Parts.push_back(p);
  }
  SummarizeParts(r);
  EXPECT_EQ(r.Status, GetParam().Expected);
}

using S = TSubmitStatus;
INSTANTIATE_TEST_SUITE_P(
    Table, SplitSummary,
    ::testing::Values(TSummaryCase{{S::Accepted, S::Accepted}, S::Accepted},
                      TSummaryCase{{S::Accepted, S::Refused, S::Accepted}, S::Refused},
                      TSummaryCase{{S::Unknown, S::Refused}, S::Refused},
                      TSummaryCase{{S::Accepted, S::Unknown}, S::Unknown},
                      TSummaryCase{{S::Accepted, S::NotSent}, S::Unknown},  // part of it went out
                      TSummaryCase{{S::Accepted, S::NoAnswer}, S::NoAnswer},
                      TSummaryCase{{S::NoAnswer, S::Unknown}, S::Unknown},
                      TSummaryCase{{S::NotSent, S::NotSent}, S::NotSent}));

} // namespace
} // namespace tavrel::test
