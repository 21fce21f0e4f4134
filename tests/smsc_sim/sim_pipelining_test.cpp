// The simulator with clients that keep many submissions outstanding: every frame of one write is
// answered by its TRN, throttling and dropped answers for some, answers out of order, a bounded
// record and a quiet log.
#include <algorithm>
#include <cstdio>
#include <set>

#include "smsc_sim/sim_fixture.h"

namespace tavrel::test {
namespace {

// A submit (51) to Recipient with TRN, as the text between STX and ETX.
std::string SubmitText(int Trn, const std::string& Recipient) {
  const std::string Data = Recipient + "/4477/////////////////3//48690A///////////////";
  char Head[32];
  std::snprintf(Head, sizeof Head, "%02d/%05zu/O/51/", Trn, Data.size() + 17);
  const std::string Text = Head + Data + "/";
  // LEN counts everything between STX and ETX: header, data, "/" and the checksum.
  std::string Fixed = Text;
  char Len[8];
  std::snprintf(Len, sizeof Len, "%05zu", Text.size() + 2);
  Fixed.replace(3, 5, Len);
  return Fixed + TestCheckSum(Fixed);
}

std::string Recipient(int I) { return "49151" + std::to_string(1000000 + I); }

// Sends the submits for TRNs 0..Count-1 in one write.
void SendBurst(TRawClient& C, int Count) {
  std::string Bytes;
  for (int I = 0; I < Count; ++I) Bytes += "\x02" + SubmitText(I, Recipient(I)) + "\x03";
  ASSERT_TRUE(C.SendBytes(Bytes));
}

using SimPipeliningTest = SimTest;

TEST_F(SimPipeliningTest, EveryFrameOfOneWriteIsAnsweredByItsTrn) {
  auto C = LoggedIn();
  SendBurst(*C, 60);
  for (int I = 0; I < 60; ++I) {
    const auto Answer = C->Next();
    ASSERT_TRUE(Answer) << "answer " << I << " missing";
    const auto F = TestFields(*Answer);
    EXPECT_TRUE(TestCheckSumRight(*Answer)) << *Answer;
    EXPECT_EQ(F[0], (I < 10 ? "0" : "") + std::to_string(I));
    EXPECT_EQ(F[2], "R");
    EXPECT_EQ(F[3], "51");
    EXPECT_EQ(F[4], "A");
    EXPECT_EQ(F[6].substr(0, F[6].find(':')), Recipient(I));
  }
}

TEST_F(SimPipeliningTest, AnswersOfOneReadCanComeInReverse) {
  auto C = LoggedIn();
  Sim().SetReverseAnswers(true);
  SendBurst(*C, 10);
  std::vector<int> Trns;
  for (int I = 0; I < 10; ++I) {
    const auto Answer = C->Next();
    ASSERT_TRUE(Answer);
    Trns.push_back(std::stoi(TestFields(*Answer)[0]));
  }
  EXPECT_NE(Trns.front(), 0);  // the first submit is not answered first
  std::sort(Trns.begin(), Trns.end());
  for (int I = 0; I < 10; ++I) EXPECT_EQ(Trns[I], I);
}

TEST_F(SimPipeliningTest, EveryNthSubmitGetsAThrottlingNak) {
  auto C = LoggedIn();
  Sim().ThrottleSubmits(3, 4);
  SendBurst(*C, 9);
  for (int I = 0; I < 9; ++I) {
    const auto Answer = C->Next();
    ASSERT_TRUE(Answer);
    const auto F = TestFields(*Answer);
    if (I % 3 == 2) {
      EXPECT_EQ(F[4], "N") << *Answer;
      EXPECT_EQ(F[5], "04") << *Answer;
    } else {
      EXPECT_EQ(F[4], "A") << *Answer;
    }
  }
}

TEST_F(SimPipeliningTest, DroppedSubmitsGetNoAnswerTheOthersDo) {
  auto C = LoggedIn();
  Sim().DropSubmits(Recipient(1), 1);
  SendBurst(*C, 3);
  const auto A = C->Next();
  const auto B = C->Next();
  ASSERT_TRUE(A && B);
  EXPECT_EQ(TestFields(*A)[0], "00");
  EXPECT_EQ(TestFields(*B)[0], "02");
  EXPECT_FALSE(C->Next(nullptr, 300));
  // Only the next one was dropped: the same recipient is answered again.
  ASSERT_TRUE(C->Send(SubmitText(7, Recipient(1))));
  const auto Again = C->Next();
  ASSERT_TRUE(Again);
  EXPECT_EQ(TestFields(*Again)[0], "07");
}

TEST_F(SimPipeliningTest, TheRecordKeepsOnlyTheNewestFrames) {
  Config.RecordLimit = 10;
  auto C = LoggedIn();
  SendBurst(*C, 30);
  for (int I = 0; I < 30; ++I) ASSERT_TRUE(C->Next());
  ASSERT_TRUE(Sim().WaitForFrameFrom(61, [](const TSimFrame&) { return true; }, WaitMs) >= 0);
  EXPECT_EQ(Sim().FrameCount(), 62u);  // login and its answer, 30 submits and 30 answers
  const auto Kept = Sim().Frames();
  ASSERT_EQ(Kept.size(), 10u);
  EXPECT_FALSE(Kept.back().Incoming);
  EXPECT_EQ(Kept.back().TRN, 29);
  // Indexes still count every frame: the oldest kept one is number 52.
  EXPECT_EQ(Sim().WaitForFrameFrom(0, [](const TSimFrame&) { return true; }, WaitMs), 52);
}

TEST_F(SimPipeliningTest, QuietModeLogsCountsOnly) {
  Config.Quiet = true;
  Config.QuietIntervalMs = 50;
  auto C = LoggedIn();
  SendBurst(*C, 20);
  for (int I = 0; I < 20; ++I) ASSERT_TRUE(C->Next());
  EXPECT_TRUE(WaitLog("frames received 21, sent 21"));
  for (const auto& L : LogLines()) {
    EXPECT_EQ(L.find("<-"), std::string::npos) << L;
    EXPECT_EQ(L.find("->"), std::string::npos) << L;
  }
}

} // namespace
} // namespace tavrel::test
