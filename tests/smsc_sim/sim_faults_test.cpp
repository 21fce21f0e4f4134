// Faults the simulator injects on request, seen on the wire by a bare client.
#include <gtest/gtest.h>

#include "smsc_sim/sim_fixture.h"

namespace tavrel::test {
namespace {

// Checks what a client receives when the simulator misbehaves on request. A raw client logs in
// first and the test then switches a fault on through Sim(), so the login's own answer is not
// affected. The fixed frames carry different TRNs, which show the request an answer belongs to.
// Where the bytes alone cannot show the fault, as with a delay or a split, the simulator's log is
// checked too.
const std::string Alert0 = "00/00027/O/31/12345/0539/F6";
const std::string Alert0Ack = "00/00019/R/31/A//6B";
const std::string Alert1 = "01/00027/O/31/12345/0539/F7";
const std::string Alert1Ack = "01/00019/R/31/A//6C";
const std::string SubmitTo99 =
    "02/00108/O/51/4915199999999/4915100000001/////////////////3//6E756D657269632073656E646572////////1139/////2A";
// Asks for a notification (the 1 after the originator's address), so a 53 may arrive besides the
// answer.
const std::string SubmitTo88 =
    "04/00095/O/51/4915188888888/4477//1//7/////////////3//706C65617365207265706F7274/////////////8B";

class SimFault : public SimTest {};

TEST_F(SimFault, NakForChosenRecipientOnly) {
  auto Client = LoggedIn();
  Sim().NakRecipient("4915199999999", 5);
  ASSERT_TRUE(Client->Send(SubmitTo99));
  EXPECT_EQ(Client->Next(), "02/00022/R/51/N/05//0A");
  ASSERT_TRUE(Client->Send(SubmitTo88));
  const auto Ack = Client->Next();
  ASSERT_TRUE(Ack);
  // The 31 characters end at the colon. The other 15 hold this run's time stamp and the checksum,
  // so they cannot be compared with fixed text.
  EXPECT_EQ(Ack->substr(0, 31), "04/00046/R/51/A//4915188888888:");
  Sim().NakRecipient("4915199999999", 0);
  ASSERT_TRUE(Client->Send(SubmitTo99));
  // The 53 of the second submit may come first.
  auto Next = Client->Next();
  if (Next && TestFields(*Next)[3] == "53") Next = Client->Next();
  ASSERT_TRUE(Next);
  EXPECT_EQ(Next->substr(0, 31), "02/00046/R/51/A//4915199999999:");
}

TEST_F(SimFault, SilentAnswersNothing) {
  auto Client = LoggedIn();
  Sim().SetSilent(true);
  ASSERT_TRUE(Client->Send(Alert0));
  // The record shows the frame only once the silence has been applied to it.
  ASSERT_TRUE(Sim().WaitForFrame([](const TSimFrame& F) { return F.Incoming && F.OT == 31; }, WaitMs));
  Sim().SetSilent(false);
  ASSERT_TRUE(Client->Send(Alert1));
  // Had Alert0 been answered late, its 00 frame would be read here first; TRN 01 shows it got
  // nothing.
  EXPECT_EQ(Client->Next(), Alert1Ack);
}

TEST_F(SimFault, DelayedAnswerStillArrivesWhole) {
  auto Client = LoggedIn();
  Sim().SetAnswerDelay(200);
  ASSERT_TRUE(Client->Send(Alert0));
  EXPECT_EQ(Client->Next(), Alert0Ack);
  EXPECT_TRUE(WaitLog("answer delayed by 200 ms"));
}

TEST_F(SimFault, SplitFrameReassembles) {
  auto Client = LoggedIn();
  Sim().SetSplitWrites(3);
  ASSERT_TRUE(Client->Send(Alert0));
  EXPECT_EQ(Client->Next(), Alert0Ack);
  EXPECT_TRUE(WaitLog("-> " + Alert0Ack + "  (fault: in 3 writes)"));
}

struct TCorruption {
  const char* Name;
  TSimCorruption What;
  std::string Junk;    // bytes before the STX
  std::string Answer;  // the spoilt answer to Alert0
};

class SimCorrupt : public SimTest, public ::testing::WithParamInterface<TCorruption> {};

// The next frame only is spoilt; the one after it is clean again.
TEST_P(SimCorrupt, SpoilsTheNextFrameOnly) {
  auto Client = LoggedIn();
  Sim().CorruptNext(GetParam().What);
  ASSERT_TRUE(Client->Send(Alert0));
  std::string Before;
  EXPECT_EQ(Client->Next(&Before), GetParam().Answer);
  EXPECT_EQ(Before, GetParam().Junk);
  ASSERT_TRUE(Client->Send(Alert1));
  EXPECT_EQ(Client->Next(&Before), Alert1Ack);
  EXPECT_EQ(Before, "");
}

// CheckSum is one too high, 6C for 6B. Length says 20 for 19 characters, with the checksum fitted
// to the changed digits (6B - 8 = 63), so only the length is wrong. Junk holds an ETX outside a
// frame, and the answer after it is intact.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SimCorrupt,
    ::testing::Values(TCorruption{"CheckSum", TSimCorruption::CheckSum, "", "00/00019/R/31/A//6C"},
                      TCorruption{"Length", TSimCorruption::Length, "", "00/00020/R/31/A//63"},
                      TCorruption{"Junk", TSimCorruption::JunkBetween, "junk\x03\r\n", Alert0Ack}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A delivery spoilt on its way out is resent clean, as an SMSC repeats what got no answer.
TEST_F(SimFault, ResendOfSpoiltDeliveryIsClean) {
  // Has to precede LoggedIn(), which starts the simulator with Config as it then stands.
  Config.ResendTimeoutMs = 200;
  auto Client = LoggedIn();
  Sim().CorruptNext(TSimCorruption::CheckSum);
  Sim().SendDeliverSM("1", "2", "x");
  const auto Spoilt = Client->Next();
  ASSERT_TRUE(Spoilt);
  EXPECT_FALSE(TestCheckSumRight(*Spoilt));
  const auto Again = Client->Next();
  ASSERT_TRUE(Again);
  EXPECT_TRUE(TestCheckSumRight(*Again));
  // Equal but for the two checksum digits, TRN and time stamp included, so this is the same
  // delivery and not a new one.
  EXPECT_EQ(Again->substr(0, Again->size() - 2), Spoilt->substr(0, Spoilt->size() - 2));
}

TEST_F(SimFault, RawBytesAsTheyAre) {
  auto Client = LoggedIn();
  static const char Raw[] = "\x02" "not/a/frame" "\x03\x00\xff";
  // The length is given because of the zero byte inside; only the literal's own terminator is
  // dropped, which leaves 15 bytes.
  const std::string Bytes(Raw, sizeof Raw - 1);
  EXPECT_EQ(Sim().SendRaw(Bytes), 1);
  EXPECT_EQ(Client->NextBytes(Bytes.size()), Bytes);
}

TEST_F(SimFault, AbortResetsEveryClient) {
  auto First = LoggedIn();
  auto Second = LoggedIn();
  ASSERT_TRUE(Sim().WaitForConnections(2, WaitMs));
  Sim().AbortConnections();
  EXPECT_EQ(Sim().ConnectionCount(), 0);
  EXPECT_TRUE(First->WaitClosed());
  EXPECT_TRUE(Second->WaitClosed());
  // Still serving: a new client logs in.
  auto Third = LoggedIn();
  EXPECT_EQ(Sim().ConnectionCount(), 1);
}

TEST_F(SimFault, ClearFaultsRestoresNormalAnswers) {
  auto Client = LoggedIn();
  Sim().NakRecipient("4915199999999", 5);
  Sim().SetSplitWrites(4);
  Sim().SetAnswerDelay(100);
  Sim().SetSilent(true);
  // The submit below goes to the recipient marked for a NAK while silence was on, so an ACK shows
  // both are gone.
  Sim().ClearFaults();
  ASSERT_TRUE(Client->Send(SubmitTo99));
  const auto Ack = Client->Next();
  ASSERT_TRUE(Ack);
  EXPECT_EQ(Ack->substr(0, 31), "02/00046/R/51/A//4915199999999:");
}

} // namespace
} // namespace tavrel::test
