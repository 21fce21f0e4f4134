// The simulator's answers to what a client sends: frames recorded from a real gateway client and
// the published examples, written out byte for byte, and the answers compared on the wire.
#include <gtest/gtest.h>

#include "platform/exceptions.h"
#include "smsc_sim/sim_fixture.h"

namespace tavrel::test {
namespace {

// The published examples' checksums, worked out by this test's own checksum: if they did not hold,
// every expectation below would be suspect.
TEST(SimWireVectors, PublishedChecksumsHold) {
  for (const std::string& Text : std::vector<std::string>{"01/00045/O/30/66677789///1//////68656C6C6F/CE",
                                 "01/00041/R/30/A//66677789:180594141236/F3", "00/00027/O/31/12345/0539/F6",
                                 "07/00020/R/52/A///9C", PeerLogin, PeerLoginAck}) {
    EXPECT_TRUE(TestCheckSumRight(Text)) << Text;
    // LEN is the character count between STX and ETX in five digits: the 27 characters of the 31
    // give three zeros and 27, so 00027.
    EXPECT_EQ(TestFields(Text)[1], std::string(5 - std::to_string(Text.size()).size(), '0') + std::to_string(Text.size()))
        << Text;
  }
}

// One request and its reply, shared by SimExchange and SimLogin. Name becomes part of the test's
// name, so it must consist of letters, digits or underscores.
struct TExchange {
  const char* Name;
  std::string Sent;      // frame text the client sends
  std::string Answer;    // the exact answer
};

class SimExchange : public SimTest, public ::testing::WithParamInterface<TExchange> {};

// Logs in first, so that an N in the answer comes from the frame sent and not from a missing
// login.
TEST_P(SimExchange, AnswersExactly) {
  auto Client = LoggedIn();
  ASSERT_TRUE(Client->Send(GetParam().Sent));
  EXPECT_EQ(Client->Next(), GetParam().Answer);
}

// The answer repeats the request's TRN: with 05 instead of 00 both checksums rise by 5, F6 to FB
// and 6B to 70. The faulty frames have one fault apiece. BadCheckSum sends F7 where F6 is right
// and gets 01; WrongLength states 28 for 27 characters, but F7 is the right sum of that text, so
// its 02 is about the length alone. A checksum in lower case is accepted.
INSTANTIATE_TEST_SUITE_P(
    Frames, SimExchange,
    ::testing::Values(
        TExchange{"PeerAlert", "00/00026/O/31/4477/0539/CC", "00/00019/R/31/A//6B"},
        TExchange{"ExampleAlert", "00/00027/O/31/12345/0539/F6", "00/00019/R/31/A//6B"},
        TExchange{"AlertTRN", "05/00027/O/31/12345/0539/FB", "05/00019/R/31/A//70"},
        TExchange{"UnsupportedOperation", "00/00027/O/02/12345/0539/F4", "00/00022/R/02/N/03//02"},
        TExchange{"SessionChangeUnsupported", "00/00063/O/61/4477/6/5/1/736563726574/736563726575/0100//////2D",
                  "00/00022/R/61/N/03//07"},
        TExchange{"BadCheckSum", "00/00027/O/31/12345/0539/F7", "00/00022/R/31/N/01//02"},
        TExchange{"WrongLength", "00/00028/O/31/12345/0539/F7", "00/00022/R/31/N/02//03"},
        TExchange{"LowerCaseCheckSum", "00/00027/O/31/12345/0539/f6", "00/00019/R/31/A//6B"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Results are never answered: the next answer belongs to the next operation.
class SimResults : public SimTest {};

// No 52 or 53 is outstanding here. An answer to either result would be queued ahead of the
// alert's, and Next would return it instead of the expected 31.
TEST_F(SimResults, UnsolicitedResultsAreNotAnswered) {
  auto Client = LoggedIn();
  ASSERT_TRUE(Client->Send("07/00020/R/52/A///9C"));
  ASSERT_TRUE(Client->Send("01/00020/R/53/A///97"));
  ASSERT_TRUE(Client->Send("01/00027/O/31/12345/0539/F7"));
  EXPECT_EQ(Client->Next(), "01/00019/R/31/A//6C");
}

// These tests use Connect, not LoggedIn, because the login is the very frame they send.
class SimLogin : public SimTest, public ::testing::WithParamInterface<TExchange> {};

TEST_P(SimLogin, ChecksUserAndPassword) {
  auto Client = Connect();
  ASSERT_TRUE(Client->Send(GetParam().Sent));
  EXPECT_EQ(Client->Next(), GetParam().Answer);
}

// An unknown user, a wrong password and an undecodable one all get 07, so the answer does not tell
// which was at fault. LEN and checksum hold in the refused frames too, so it is the login check
// that refuses them. PasswordPrefix stops one byte short of the right password and would pass a
// comparison that ends with the shorter string. The slash in the second user's password travels as
// 2F, so it cannot be taken for a field separator.
INSTANTIATE_TEST_SUITE_P(
    Logins, SimLogin,
    ::testing::Values(
        TExchange{"Peer", PeerLogin, PeerLoginAck},
        TExchange{"SecondUserSlashInPassword", "00/00057/O/60/5566/6/5/1/706173732F776F7264//0100//////0B",
                  PeerLoginAck},
        TExchange{"WrongPassword", "00/00051/O/60/4477/6/5/1/736563726575//0100//////AC", "00/00022/R/60/N/07//0A"},
        TExchange{"UnknownUser", "00/00051/O/60/4478/6/5/1/736563726574//0100//////AC", "00/00022/R/60/N/07//0A"},
        TExchange{"OtherUsersPassword", "00/00051/O/60/5566/6/5/1/736563726574//0100//////AB",
                  "00/00022/R/60/N/07//0A"},
        TExchange{"PasswordPrefix", "00/00049/O/60/4477/6/5/1/7365637265//0100//////47", "00/00022/R/60/N/07//0A"},
        TExchange{"PasswordNotHex", "00/00042/O/60/4477/6/5/1/XYZ//0100//////39", "00/00022/R/60/N/07//0A"},
        TExchange{"NoPassword", "00/00039/O/60/4477/6/5/1///0100//////34", "00/00022/R/60/N/07//0A"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A plain TEST_F on a parameterised fixture, so GetParam must not be called here. An empty user
// list does not switch the check off: even the login accepted above is refused.
TEST_F(SimLogin, NoUsersConfiguredRefusesEveryLogin) {
  Config.Users.clear();
  auto Client = Connect();
  ASSERT_TRUE(Client->Send(PeerLogin));
  EXPECT_EQ(Client->Next(), "00/00022/R/60/N/07//0A");
}

TEST_F(SimLogin, LogMasksThePassword) {
  auto Client = Connect();
  ASSERT_TRUE(Client->Send(PeerLogin));
  ASSERT_EQ(Client->Next(), PeerLoginAck);
  ASSERT_TRUE(Client->Send("00/00063/O/61/4477/6/5/1/736563726574/736563726575/0100//////2D"));
  ASSERT_TRUE(Client->Next());
  // An answer on the wire does not prove that the log line is there, so wait for it before reading
  // the log.
  ASSERT_TRUE(WaitLog("/O/61/4477/"));
  // A log that left the login out would hold no password either; this flag keeps such a log from
  // passing.
  bool SawLogin = false;
  for (const auto& Line : LogLines()) {
    EXPECT_EQ(Line.find("736563726574"), std::string::npos) << Line;
    EXPECT_EQ(Line.find("736563726575"), std::string::npos) << Line;
    if (Line.find("<- 00/00047/O/60/4477/6/5/1/********//0100//////83") != std::string::npos) SawLogin = true;
  }
  EXPECT_TRUE(SawLogin);
}

// A submit and the predictable part of its answer. AnswerStart can include LEN because the stamp
// has a fixed width: 31 characters up to the colon, 12 digits, a slash and 2 checksum digits make
// 46.
struct TSubmit {
  const char* Name;
  std::string Sent;
  std::string AnswerStart;  // up to and including the ":" before the time stamp
};

class SimSubmit : public SimTest, public ::testing::WithParamInterface<TSubmit> {};

// The answer is AnswerStart, twelve digits DDMMYYhhmmss, "/" and a checksum that holds.
TEST_P(SimSubmit, AcknowledgesWithRecipientAndTimeStamp) {
  auto Client = LoggedIn();
  ASSERT_TRUE(Client->Send(GetParam().Sent));
  const auto Answer = Client->Next();
  ASSERT_TRUE(Answer);
  const std::string& Start = GetParam().AnswerStart;
  // An ASSERT, because the substr calls and the index below rely on this length. The 3 stands for
  // the slash and the two checksum digits.
  ASSERT_EQ(Answer->size(), Start.size() + 12 + 3) << *Answer;
  EXPECT_EQ(Answer->substr(0, Start.size()), Start);
  const std::string Stamp = Answer->substr(Start.size(), 12);
  EXPECT_TRUE(AllDigits(Stamp, 12)) << *Answer;
  // The stamp is checked for its form and for a plausible day and month, day first, but not
  // against the clock.
  const int Day = std::stoi(Stamp.substr(0, 2)), Month = std::stoi(Stamp.substr(2, 2));
  EXPECT_TRUE(Day >= 1 && Day <= 31 && Month >= 1 && Month <= 12) << Stamp;
  EXPECT_EQ((*Answer)[Start.size() + 12], '/');
  EXPECT_TRUE(TestCheckSumRight(*Answer)) << *Answer;
  // Three fixed zeros are enough because these answers are 41 or 46 characters long.
  EXPECT_EQ(TestFields(*Answer)[1], "000" + std::to_string(Answer->size()));
}

// Originator, alphabet, notification request, validity period and deferred delivery leave the form
// of the answer alone: it repeats TRN, operation and recipient and adds the stamp. The recipient
// of the 30 has 8 digits instead of 13, which makes its LEN 41 instead of 46.
INSTANTIATE_TEST_SUITE_P(
    PeerSubmits, SimSubmit,
    ::testing::Values(
        TSubmit{"AlphanumericOriginator",
                "01/00129/O/51/4915199999999/0BCDFC14FD8603/////////////////3//"
                "48656C6C6F20776F726C6420002074657374201B28781B29////////5039/////27",
                "01/00046/R/51/A//4915199999999:"},
        TSubmit{"NumericOriginator",
                "02/00108/O/51/4915199999999/4915100000001/////////////////3//6E756D657269632073656E646572////////"
                "1139/////2A",
                "02/00046/R/51/A//4915199999999:"},
        TSubmit{"UCS2", "03/00124/O/51/4915199999999/0BCDFC14FD8603/////////////////4/0128/041F04400438043204350442002020AC////1////5039//020108///8D",
                "03/00046/R/51/A//4915199999999:"},
        TSubmit{"NotificationRequested",
                "04/00095/O/51/4915188888888/4477//1//7/////////////3//706C65617365207265706F7274/////////////8B",
                "04/00046/R/51/A//4915188888888:"},
        TSubmit{"ValidityPeriod",
                "07/00107/O/51/4915199999999/0BCDFC14FD8603///////////1512260245//////3//666C617368////////5039//"
                "020110///35",
                "07/00046/R/51/A//4915199999999:"},
        TSubmit{"DeferredDelivery",
                "08/00112/O/51/4915199999999/0BCDFC14FD8603/////////1/1512260150//0065/////3//7069642074657374/////"
                "///5039/////2E",
                "08/00046/R/51/A//4915199999999:"},
        TSubmit{"PublishedSimpleSubmit", "01/00045/O/30/66677789///1//////68656C6C6F/CE", "01/00041/R/30/A//66677789:"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A 53 as the recorded SMSC sent it: AdC the original sender, OAdC the original recipient, SCTS the
// submit's time stamp, Dst, Rsn, DSCTS, MT 3 and a text in hexadecimal; 33 data fields.
void ExpectNotification(const std::string& Text, const std::string& TRN, const std::string& Sender,
                        const std::string& Recipient, const std::string& SubmitStamp, const std::string& Dst,
                        const std::string& Rsn, const std::string& Outcome) {
  const auto F = TestFields(Text);
  // The count guards the indexing below: 4 header fields, 33 data fields and the checksum. An
  // ASSERT in a helper ends the helper, not the calling test.
  ASSERT_EQ(F.size(), 4u + 33u + 1u) << Text;
  EXPECT_EQ(F[0], TRN);
  EXPECT_EQ(F[1], std::string(5 - std::to_string(Text.size()).size(), '0') + std::to_string(Text.size()));
  EXPECT_EQ(F[2], "O");
  EXPECT_EQ(F[3], "53");
  EXPECT_EQ(F[4], Sender);
  EXPECT_EQ(F[5], Recipient);
  // The data fields other than 0, 1, 14 to 18 and 20, which have their own checks, so a stray
  // value in one of the 33 is noticed.
  for (int I : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 19, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32})
    EXPECT_EQ(F[4 + I], "") << "data field " << I << " of " << Text;
  EXPECT_EQ(F[4 + 14], SubmitStamp);
  EXPECT_EQ(F[4 + 15], Dst);
  EXPECT_EQ(F[4 + 16], Rsn);
  // The delivery time cannot be known in advance, so it is read from the frame; the text must then
  // repeat the same twelve digits.
  const std::string Delivered = F[4 + 17];
  EXPECT_TRUE(AllDigits(Delivered, 12)) << Text;
  EXPECT_EQ(F[4 + 18], "3");
  std::string Expected;
  static const char Digits[] = "0123456789ABCDEF";
  // unsigned char keeps C >> 4 within 0 to 15, where a negative char would index before Digits. M
  // is 4D and becomes the two characters 4 and D.
  for (unsigned char C : "Message for " + Recipient + ", with identification " + SubmitStamp + " " + Outcome + " " + Delivered) {
    Expected += Digits[C >> 4];
    Expected += Digits[C & 15];
  }
  EXPECT_EQ(F[4 + 20], Expected);
  EXPECT_TRUE(TestCheckSumRight(Text)) << Text;
}

class SimNotification : public SimTest {};

TEST_F(SimNotification, FollowsSubmitWithNotificationRequest) {
  auto Client = LoggedIn();
  ASSERT_TRUE(Client->Send(
      "04/00095/O/51/4915188888888/4477//1//7/////////////3//706C65617365207265706F7274/////////////8B"));
  const auto Ack = Client->Next();
  ASSERT_TRUE(Ack);
  // After the four header fields come A and an empty field, so field 6 is recipient, colon and
  // stamp. What remains after the colon is the stamp that the 53 must repeat.
  const std::string Stamp = TestFields(*Ack)[6].substr(std::string("4915188888888:").size());
  const auto Notification = Client->Next();
  ASSERT_TRUE(Notification);
  // TRN 00 is the simulator's own first number and has nothing to do with the submit's 04. The
  // addresses swap places: the 53 goes back to the originator, 4477.
  ExpectNotification(*Notification, "00", "4477", "4915188888888", Stamp, "0", "000", "has been delivered on");

  // Acknowledged with the recorded client's frame: the simulator takes it as the answer.
  ASSERT_TRUE(Client->Send("00/00020/R/53/A///96"));
  EXPECT_TRUE(WaitLog("acknowledged: 53 TRN 00"));
}

TEST_F(SimNotification, CarriesConfiguredStatusAndFallsBackToTheLoginForNoOriginator) {
  // Set before the first connection; further down the running simulator is switched with
  // SetNotification instead.
  Config.NotifyStatus = 2;
  Config.NotifyReason = 107;
  auto Client = LoggedIn();
  // The originator field of this 30 is empty, so the 53 is addressed to 4477, the user that logged
  // in.
  ASSERT_TRUE(Client->Send("01/00045/O/30/66677789///1//////68656C6C6F/CE"));
  const auto Ack = Client->Next();
  ASSERT_TRUE(Ack);
  const std::string Stamp = TestFields(*Ack)[6].substr(std::string("66677789:").size());
  const auto Notification = Client->Next();
  ASSERT_TRUE(Notification);
  ExpectNotification(*Notification, "00", "4477", "66677789", Stamp, "2", "107", "could not be delivered on");

  // Takes effect on the open connection. Reason 5 is written with three digits, as 005, and status
  // 1 changes the wording to buffered.
  Sim().SetNotification(1, 5);
  ASSERT_TRUE(Client->Send("01/00045/O/30/66677789///1//////68656C6C6F/CE"));
  const auto Ack2 = Client->Next();
  ASSERT_TRUE(Ack2);
  const auto Second = Client->Next();
  ASSERT_TRUE(Second);
  // The TRN moves on to 01 although the first 53 was not acknowledged: the simulator does not hold
  // back for the answer. 9 is the length of 66677789 and the colon.
  ExpectNotification(*Second, "01", "4477", "66677789", TestFields(*Ack2)[6].substr(9), "1", "005",
                     "has been buffered on");
}

TEST_F(SimNotification, NoneWithoutRequest) {
  auto Client = LoggedIn();
  // NRq empty, then a submit with NRq 1: notifications go out in the order of their submits, so the
  // first 53 to arrive must be the second submit's.
  ASSERT_TRUE(Client->Send(
      "02/00108/O/51/4915199999999/4915100000001/////////////////3//6E756D657269632073656E646572////////1139/////2A"));
  ASSERT_TRUE(Client->Next());
  ASSERT_TRUE(Client->Send(
      "04/00095/O/51/4915188888888/4477//1//7/////////////3//706C65617365207265706F7274/////////////8B"));
  ASSERT_TRUE(Client->Next());
  const auto Notification = Client->Next();
  ASSERT_TRUE(Notification);
  EXPECT_EQ(TestFields(*Notification)[5], "4915188888888");
  // This client acknowledges no 53, so the one frame counted is the notification itself.
  EXPECT_EQ(CountFrames(Sim(), [](const TSimFrame& F) { return F.OT == 53; }), 1);
}

TEST_F(SimNotification, NotifyAlwaysAlsoWithoutRequest) {
  auto Client = LoggedIn();
  // Switched on after the login, so it must also apply to a connection already open. The submit is
  // the one that gets no notification in the test before.
  Sim().SetNotifyAlways(true);
  ASSERT_TRUE(Client->Send(
      "02/00108/O/51/4915199999999/4915100000001/////////////////3//6E756D657269632073656E646572////////1139/////2A"));
  ASSERT_TRUE(Client->Next());
  const auto Notification = Client->Next();
  ASSERT_TRUE(Notification);
  EXPECT_EQ(TestFields(*Notification)[3], "53");
  EXPECT_EQ(TestFields(*Notification)[5], "4915199999999");
}

// The client side of the exchange, as the receive path of an engine meets it.
TEST_F(SimResults, ClientFramesArriveInPiecesAndAfterJunk) {
  auto Client = LoggedIn();
  // The literals are split because digits directly after \x02 would be read as part of the hex
  // escape.
  const std::string Frame = "\x02" "00/00027/O/31/12345/0539/F6" "\x03";
  // One byte per send: the 29 bytes may arrive in as many pieces and must be put together across
  // reads.
  for (char C : Frame) ASSERT_TRUE(Client->SendBytes(std::string(1, C)));
  EXPECT_EQ(Client->Next(), "00/00019/R/31/A//6B");
  // Junk with a stray ETX ahead of the STX must be dropped without an answer, and two frames in
  // one send must both be answered, in order.
  ASSERT_TRUE(Client->SendBytes("xy\x03z" + Frame + "\x02" "01/00027/O/31/12345/0539/F7" "\x03"));
  EXPECT_EQ(Client->Next(), "00/00019/R/31/A//6B");
  EXPECT_EQ(Client->Next(), "01/00019/R/31/A//6C");
}

TEST_F(SimResults, SeveralClientsAtOnce) {
  auto First = LoggedIn();
  auto Second = LoggedIn();
  // Both connections must be registered before the newest one has a definite meaning.
  ASSERT_TRUE(Sim().WaitForConnections(2, WaitMs));
  EXPECT_EQ(Sim().ConnectionCount(), 2);
  // Each connection counts its own TRNs from 00; -1 picks the newest.
  EXPECT_EQ(Sim().SendDeliverSM("1", "2", "to first", false, 1), 0);
  EXPECT_EQ(Sim().SendDeliverSM("1", "2", "to newest"), 0);
  const auto A = First->Next();
  const auto B = Second->Next();
  ASSERT_TRUE(A && B);
  EXPECT_EQ(TestFields(*A)[4 + 20], "746F206669727374");
  EXPECT_EQ(TestFields(*B)[4 + 20], "746F206E6577657374");
  First->Close();
  // The simulator notices the client's close some time later; without this wait the count could
  // still be 2.
  ASSERT_TRUE(WaitLog("#1 closed"));
  EXPECT_EQ(Sim().ConnectionCount(), 1);
  // A send to the closed connection 1 fails and is not diverted to the one still open.
  EXPECT_THROW(Sim().SendDeliverSM("1", "2", "x", false, 1), Exception);
}

} // namespace
} // namespace tavrel::test
