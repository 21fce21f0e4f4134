// What the simulator originates: deliveries (52), its keepalive 52, their TRNs and their resends.
#include <gtest/gtest.h>

#include "platform/exceptions.h"
#include "smsc_sim/sim_fixture.h"

namespace tavrel::test {
namespace {

// Has the simulator send deliveries and keepalives to a raw client and checks the frames on the
// wire or in the simulator's record. SimDelivery keeps the fixture's ten-minute resend time, so
// the frames its tests read are first sends. SimResend cuts it to 200 ms to watch an unanswered
// delivery go out again until a result with its TRN arrives or the resends run out. Config is read
// when the first Sim(), Connect() or LoggedIn() starts the simulator, so it has to be set before
// that.
class SimDelivery : public SimTest {};

// The recorded SMSC's delivery "00/00095/O/52/1234/4915112345678/////////////151226014537////3//
// 68656C6C6F204D4F/////////////84", with this run's time stamp in SCTS.
TEST_F(SimDelivery, TextAsTheRecordedSmscSendsIt) {
  auto Client = LoggedIn();
  EXPECT_EQ(Sim().SendDeliverSM("1234", "4915112345678", "hello MO"), 0);
  const auto Frame = Client->Next();
  ASSERT_TRUE(Frame);
  // Four header fields come first, so data field 14 is at index 18. It holds the time of this run
  // and is copied into the expected text, which is why the checksum has to be computed too.
  const std::string Stamp = TestFields(*Frame)[4 + 14];
  ASSERT_TRUE(AllDigits(Stamp, 12)) << *Frame;
  const std::string Body = "00/00095/O/52/1234/4915112345678/////////////" + Stamp + "////3//68656C6C6F204D4F/////////////";
  EXPECT_EQ(*Frame, Body + TestCheckSum(Body));
}

TEST_F(SimDelivery, BinaryCarriesBitCount) {
  auto Client = LoggedIn();
  Sim().SendDeliverSM("1234", "5678", "0102fF", true);
  const auto Frame = Client->Next();
  ASSERT_TRUE(Frame);
  const auto F = TestFields(*Frame);
  EXPECT_EQ(F[4 + 18], "4");
  // Three bytes make 24 bits; the lower-case f of the call goes out as F.
  EXPECT_EQ(F[4 + 19], "24");
  EXPECT_EQ(F[4 + 20], "0102FF");
  EXPECT_TRUE(TestCheckSumRight(*Frame));
}

TEST_F(SimDelivery, RefusesWhatItCannotSend) {
  EXPECT_THROW(Sim().SendDeliverSM("1", "2", "text"), Exception);  // nobody connected
  auto Client = LoggedIn();
  EXPECT_THROW(Sim().SendDeliverSM("1", "2", "0G", true), EConvertError);
  EXPECT_THROW(Sim().SendDeliverSM("1", "2", "text", false, 7), Exception);
}

TEST_F(SimDelivery, KeepAliveOnRequestAndByInterval) {
  Config.KeepAliveAdC = "1234";
  Config.KeepAliveOAdC = "5678";
  Config.KeepAliveText = "ping";
  Config.KeepAliveIntervalMs = 100;
  auto Client = Connect();  // keepalives go to every client, logged in or not
  // Two that the interval sends: same fields, TRNs counting on.
  for (const char* TRN : {"00", "01"}) {
    const auto Frame = Client->Next();
    ASSERT_TRUE(Frame);
    const auto F = TestFields(*Frame);
    EXPECT_EQ(F[0], TRN);
    EXPECT_EQ(F[3], "52");
    EXPECT_EQ(F[4], "1234");
    EXPECT_EQ(F[5], "5678");
    EXPECT_EQ(F[4 + 20], "70696E67");
  }
  const int TRN = Sim().SendKeepAlive();
  // The interval keeps running and may have used more TRNs by now, so 2 is only the lowest
  // possible value.
  EXPECT_GE(TRN, 2);
  // Looked up in the record, since the client may have interval keepalives to read before this
  // one.
  EXPECT_TRUE(Sim().WaitForFrame([TRN](const TSimFrame& F) { return !F.Incoming && F.OT == 52 && F.TRN == TRN; }, WaitMs));
}

TEST_F(SimDelivery, TRNsCountTo99ThenStartAgain) {
  auto Client = LoggedIn();
  for (int I = 0; I < 101; ++I) EXPECT_EQ(Sim().SendDeliverSM("1", "2", "n"), I % 100);
  for (int I = 0; I < 101; ++I) {
    const auto Frame = Client->Next();
    ASSERT_TRUE(Frame);
    // Two digits and the terminating zero: I = 57 gives "57", and I = 100 gives "00" after the
    // wrap.
    char Expected[3] = {static_cast<char>('0' + I % 100 / 10), static_cast<char>('0' + I % 10), 0};
    EXPECT_EQ(TestFields(*Frame)[0], Expected);
  }
}

class SimResend : public SimTest {
protected:
  void SetUp() override {
    // Comes first, as it sets ResendTimeoutMs to ten minutes and would undo the value below.
    SimTest::SetUp();
    Config.ResendTimeoutMs = 200;
    Config.MaxResends = 2;
  }
  static bool Outgoing52(const TSimFrame& F, int TRN) { return !F.Incoming && F.OT == 52 && F.TRN == TRN; }
};

TEST_F(SimResend, UnacknowledgedDeliveryGoesOutAgainWithItsTRN) {
  auto Client = LoggedIn();
  Sim().SendDeliverSM("1234", "4915112345678", "hello MO");
  const auto First = Client->Next();
  ASSERT_TRUE(First);
  // Whole frames are compared, so the resend has to repeat the time stamp and checksum as well as
  // the TRN.
  EXPECT_EQ(Client->Next(), First);
  EXPECT_EQ(Client->Next(), First);
  // Giving up marks the end of the sends, so the count is final: one send and two resends make 3.
  ASSERT_TRUE(WaitLog("no result, given up: 52 TRN 00"));
  EXPECT_EQ(CountFrames(Sim(), [](const TSimFrame& F) { return Outgoing52(F, 0); }), 3);
}

struct TClientResult {
  const char* Name;
  std::string Result;  // the client's answer to the delivery with TRN 00
};

class SimResendAnswered : public SimResend, public ::testing::WithParamInterface<TClientResult> {};

// Any result with the delivery's TRN ends its resends. Proof without a clock: a second delivery sent
// after the result is resent, and the first one's resend would have fallen due before that.
TEST_P(SimResendAnswered, NotResentAfterTheClientsResult) {
  auto Client = LoggedIn();
  Sim().SendDeliverSM("1", "2", "first");
  ASSERT_TRUE(Client->Next());
  ASSERT_TRUE(Client->Send(GetParam().Result));
  // Makes sure the simulator has read the result before the second delivery goes out, as the proof
  // needs.
  ASSERT_TRUE(Sim().WaitForFrame([](const TSimFrame& F) { return F.Incoming && F.Result && F.OT == 52; }, WaitMs));
  Sim().SendDeliverSM("1", "2", "second");
  ASSERT_TRUE(WaitLog("no result, sending again: 52 TRN 01"));
  EXPECT_EQ(CountFrames(Sim(), [](const TSimFrame& F) { return Outgoing52(F, 0); }), 1);
}

INSTANTIATE_TEST_SUITE_P(Results, SimResendAnswered,
                         ::testing::Values(TClientResult{"RecordedAck", "00/00020/R/52/A///95"},
                                           TClientResult{"Nak", "00/00022/R/52/N/02//06"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(SimResend, ResultWithAnotherTRNDoesNotCount) {
  auto Client = LoggedIn();
  Sim().SendDeliverSM("1", "2", "x");
  ASSERT_TRUE(Client->Next());
  // The recorded ACK with TRN 07 in place of 00, which raises the checksum by 7, from 95 to 9C.
  ASSERT_TRUE(Client->Send("07/00020/R/52/A///9C"));
  ASSERT_TRUE(WaitLog("result for no operation waiting: 52 TRN 07"));
  ASSERT_TRUE(WaitLog("no result, sending again: 52 TRN 00"));
}

} // namespace
} // namespace tavrel::test
