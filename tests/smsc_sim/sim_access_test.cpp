// Who may use the simulator and what its log gives away: operations before a login are refused, the
// log shows a login without anything from which its password's length could be read, and the
// program warns when it listens beyond this machine.
#include <gtest/gtest.h>

#include "smsc_sim/sim_fixture.h"
#include "tools/smsc_sim/sim_address.h"
#include "tools/smsc_sim/sim_wire.h"

namespace tavrel::test {
namespace {

const std::string SubmitTo99 =
    "02/00108/O/51/4915199999999/4915100000001/////////////////3//6E756D657269632073656E646572////////1139/////2A";
// LEN counts everything from the TRN to the checksum: 3 + 6 + 2 + 3 + 2 + 3 + 1 + 2 = 22. The
// bytes before the checksum add up to 1036, and 1036 modulo 256 is 12, written 0C. Changing any
// field means working out both again.
const std::string SubmitTo99Nak07 = "02/00022/R/51/N/07//0C";
// Only the first 31 of 46 characters: the rest holds the time stamp and the checksum, which
// changes with it.
const std::string SubmitTo99AckStart = "02/00046/R/51/A//4915199999999:";
const std::string Alert = "00/00027/O/31/12345/0539/F6";
// User 4477 with a wrong password of another length than the right one ("secretlonger").
const std::string LongWrongLogin = "00/00063/O/60/4477/6/5/1/7365637265746C6F6E676572//0100//////5F";

struct TRefusal {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores, and must
  // be unique in its suite.
  const char* Name;
  std::string Sent;
  // The whole frame, compared exactly; a refusal carries no time stamp.
  std::string Answer;
};

class SimBeforeLogin : public SimTest, public ::testing::WithParamInterface<TRefusal> {};

// Every operation but the login, whatever it is, gets NAK 07 in the form of that operation's result.
TEST_P(SimBeforeLogin, RefusedWithAuthenticationFailure) {
  auto Client = Connect();
  ASSERT_TRUE(Client->Send(GetParam().Sent));
  EXPECT_EQ(Client->Next(), GetParam().Answer);
  // Field 3 is the operation type: the submit splits into 02, 00108, O, 51 and so on, so its log
  // line ends in 51.
  EXPECT_TRUE(WaitLog("refused, not logged in: " + TestFields(GetParam().Sent)[3]));
}

// Each answer repeats the TRN and operation type of its request and turns O into R. The
// unsupported type 02 also gets code 07, so the login check has to win over the check for known
// operations. The session change carries a password but does not count as a login.
INSTANTIATE_TEST_SUITE_P(
    Operations, SimBeforeLogin,
    ::testing::Values(
        TRefusal{"Submit", SubmitTo99, SubmitTo99Nak07},
        TRefusal{"SubmitWithNotification",
                 "04/00095/O/51/4915188888888/4477//1//7/////////////3//706C65617365207265706F7274/////////////8B",
                 "04/00022/R/51/N/07//0E"},
        TRefusal{"SimpleSubmit", "01/00045/O/30/66677789///1//////68656C6C6F/CE", "01/00022/R/30/N/07//08"},
        TRefusal{"Alert", Alert, "00/00022/R/31/N/07//08"},
        TRefusal{"Unsupported", "00/00027/O/02/12345/0539/F4", "00/00022/R/02/N/07//06"},
        TRefusal{"SessionChange", "00/00063/O/61/4477/6/5/1/736563726574/736563726575/0100//////2D",
                 "00/00022/R/61/N/07//0B"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

class SimLoginRule : public SimTest {};

TEST_F(SimLoginRule, RefusedSubmitIsRecordedAsRefused) {
  auto Client = Connect();
  ASSERT_TRUE(Client->Send(SubmitTo99));
  ASSERT_EQ(Client->Next(), SubmitTo99Nak07);
  // Read as soon as the answer has arrived, so the simulator must record a decision before it
  // sends the answer.
  const auto Decisions = Sim().SubmitDecisions();
  ASSERT_EQ(Decisions.size(), 1u);
  EXPECT_EQ(Decisions[0].Recipient, "4915199999999");
  // The TRN is kept as a number: 02 in the frame becomes 2, just as code 07 becomes 7 below.
  EXPECT_EQ(Decisions[0].TRN, 2);
  EXPECT_TRUE(Decisions[0].Answered);
  EXPECT_EQ(Decisions[0].NakCode, 7);
  EXPECT_TRUE(Decisions[0].NotLoggedIn);
  EXPECT_EQ(Decisions[0].NotifyStatus, -1);
}

struct TLoginSequence {
  const char* Name;
  std::vector<std::string> Before;  // sent first, each answered before the next
  std::string Answer;               // the submit's answer, or the start of it up to the time stamp
};

class SimLoginSequence : public SimTest, public ::testing::WithParamInterface<TLoginSequence> {};

// Only an accepted login opens the connection to submissions.
TEST_P(SimLoginSequence, SubmitAnsweredOnlyAfterAnAcceptedLogin) {
  auto Client = Connect();
  for (const auto& Frame : GetParam().Before) {
    ASSERT_TRUE(Client->Send(Frame));
    // Waiting for the answer makes sure the frame was dealt with before the submit goes out. Its
    // content is not checked, since some of these frames are meant to be refused.
    ASSERT_TRUE(Client->Next());
  }
  ASSERT_TRUE(Client->Send(SubmitTo99));
  const auto Answer = Client->Next();
  ASSERT_TRUE(Answer);
  // Compares as many characters as the expectation has: all 22 of a refusal, but only the 31
  // before the time stamp of an acceptance.
  EXPECT_EQ(Answer->substr(0, GetParam().Answer.size()), GetParam().Answer) << *Answer;
  const auto Decisions = Sim().SubmitDecisions();
  // Just the submit leaves a decision; logins and alerts sent before it must not add one.
  ASSERT_EQ(Decisions.size(), 1u);
  EXPECT_EQ(Decisions[0].NotLoggedIn, GetParam().Answer == SubmitTo99Nak07);
}

// The last case shows that a refused login does not bar the connection from a later, correct one.
INSTANTIATE_TEST_SUITE_P(
    Sequences, SimLoginSequence,
    ::testing::Values(TLoginSequence{"NoLogin", {}, SubmitTo99Nak07},
                      TLoginSequence{"RefusedLogin", {LongWrongLogin}, SubmitTo99Nak07},
                      TLoginSequence{"AlertIsNoLogin", {Alert}, SubmitTo99Nak07},
                      TLoginSequence{"AcceptedLogin", {PeerLogin}, SubmitTo99AckStart},
                      TLoginSequence{"RefusedThenAccepted", {LongWrongLogin, PeerLogin}, SubmitTo99AckStart}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(SimLoginRule, ALoginOpensOnlyItsOwnConnection) {
  auto First = LoggedIn();
  auto Second = Connect();
  // Sent while the first connection is logged in and open, so a login state shared by the whole
  // simulator would let it through. The first connection must still be accepted afterwards.
  ASSERT_TRUE(Second->Send(SubmitTo99));
  EXPECT_EQ(Second->Next(), SubmitTo99Nak07);
  ASSERT_TRUE(First->Send(SubmitTo99));
  const auto Answer = First->Next();
  ASSERT_TRUE(Answer);
  EXPECT_EQ(Answer->substr(0, SubmitTo99AckStart.size()), SubmitTo99AckStart);
}

// For clients that never log in (an SMSC that knows its clients by their address instead).
TEST_F(SimLoginRule, NotRequiredWhenConfiguredSo) {
  Config.RequireLogin = false;
  auto Client = Connect();
  ASSERT_TRUE(Client->Send(SubmitTo99));
  const auto Answer = Client->Next();
  ASSERT_TRUE(Answer);
  EXPECT_EQ(Answer->substr(0, SubmitTo99AckStart.size()), SubmitTo99AckStart);
  // The same alert gets NAK 07 in the refusal cases above; with no login required it is
  // acknowledged, so the setting covers more than submits.
  ASSERT_TRUE(Client->Send(Alert));
  EXPECT_EQ(Client->Next(), "00/00019/R/31/A//6B");
}

// The log's copy of a login is a frame in its own right: LEN and checksum belong to the masked text,
// which is the same whatever the password's length.
struct TMasked {
  const char* Name;
  std::string Sent;
  std::string Logged;
};

class SimMaskedLogin : public ::testing::TestWithParam<TMasked> {};

TEST_P(SimMaskedLogin, IsAConsistentFrame) {
  const std::string Logged = SimLogText(GetParam().Sent);
  EXPECT_EQ(Logged, GetParam().Logged);
  // These checks do not rely on the expected literal: a wrong LEN or checksum copied into the
  // table would still fail. For the masked login, field 1 is 00047 and the text is 47 characters
  // long.
  EXPECT_TRUE(TestCheckSumRight(Logged)) << Logged;
  EXPECT_TRUE(AllDigits(TestFields(Logged)[1], 5)) << Logged;
  EXPECT_EQ(std::stoul(TestFields(Logged)[1]), Logged.size()) << Logged;
}

// Eight asterisks replace the password field whatever its length. The long wrong login has 24
// hexadecimal digits there and LEN 63, so masking takes off 16 and leaves 47.
const std::string MaskedLogin = "00/00047/O/60/4477/6/5/1/********//0100//////83";

// Masking can also lengthen a frame: the one-character password gives a text of 41 characters, and
// replacing its 2 digits by 8 asterisks makes 47. The session change masks two fields of 12 digits
// each, so 63 becomes 55.
INSTANTIATE_TEST_SUITE_P(
    Logins, SimMaskedLogin,
    ::testing::Values(
        TMasked{"Peer", PeerLogin, MaskedLogin},
        TMasked{"LongerPassword", LongWrongLogin, MaskedLogin},
        TMasked{"OneCharacterPassword", TestFrame("00", "O", "60", "4456/6/6/2/96//8077//////"), MaskedLogin},
        TMasked{"SessionChange", "00/00063/O/61/4477/6/5/1/736563726574/736563726575/0100//////2D",
                "00/00055/O/61/4477/6/5/1/********/********/0100//////D3"},
        // Nothing to hide: the frame is shown as it came.
        TMasked{"NoPassword", "00/00039/O/60/4477/6/5/1///0100//////34", "00/00039/O/60/4477/6/5/1///0100//////34"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

class SimLoginLog : public SimTest {};

TEST_F(SimLoginLog, TwoPasswordsOfDifferentLengthsLogTheSameLine) {
  auto Client = Connect();
  ASSERT_TRUE(Client->Send(PeerLogin));
  ASSERT_EQ(Client->Next(), PeerLoginAck);
  ASSERT_TRUE(Client->Send(LongWrongLogin));
  ASSERT_EQ(Client->Next(), "00/00022/R/60/N/07//0A");
  // Waits for the second login's outcome to be logged, so that both received frames are there when
  // the lines are read.
  ASSERT_TRUE(WaitLog("login refused"));
  std::vector<std::string> Logged;
  for (const auto& Line : LogLines()) {
    const auto At = Line.find("<- ");
    // Keeps only the frame after the three-character marker; lines without the marker are skipped.
    if (At != std::string::npos) Logged.push_back(Line.substr(At + 3));
  }
  // Stops the test here if a line is absent, as the indexing below needs both.
  ASSERT_EQ(Logged.size(), 2u);
  EXPECT_EQ(Logged[0], MaskedLogin);
  EXPECT_EQ(Logged[1], MaskedLogin);
}

struct TAddress {
  const char* Address;
  bool Loopback;
};

// GoogleTest finds this by argument-dependent lookup and prints the address in failure messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const TAddress& A, std::ostream* Out) { *Out << '"' << A.Address << '"'; }

class SimListenAddress : public ::testing::TestWithParam<TAddress> {};

TEST_P(SimListenAddress, LoopbackOrWarned) {
  EXPECT_EQ(SimIsLoopbackAddress(GetParam().Address), GetParam().Loopback) << GetParam().Address;
  const std::string Warning = SimNetworkWarning(GetParam().Address, 2775);
  if (GetParam().Loopback) {
    EXPECT_EQ(Warning, "");
  } else {
    EXPECT_NE(Warning.find(std::string(GetParam().Address) + ":2775"), std::string::npos) << Warning;
    EXPECT_NE(Warning.find("network"), std::string::npos) << Warning;
    EXPECT_NE(Warning.find("--address 127.0.0.1"), std::string::npos) << Warning;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, SimListenAddress,
    ::testing::Values(TAddress{"127.0.0.1", true}, TAddress{"127.0.0.0", true}, TAddress{"127.255.255.254", true},
                      TAddress{"127.1.2.3", true}, TAddress{"::1", true}, TAddress{"0:0:0:0:0:0:0:1", true},
                      TAddress{"localhost", true}, TAddress{"LocalHost", true}, TAddress{"0.0.0.0", false},
                      TAddress{"", false}, TAddress{"192.168.1.10", false}, TAddress{"10.0.0.1", false},
                      TAddress{"128.0.0.1", false}, TAddress{"126.255.255.255", false},
                      TAddress{"1127.0.0.1", false}, TAddress{"127.0.0.256", false}, TAddress{"127.0.0.1.5", false},
                      TAddress{"127.0.0.1x", false}, TAddress{"127..0.1", false}, TAddress{"::", false},
                      TAddress{"::2", false}, TAddress{"localhost.example.com", false}));

} // namespace
} // namespace tavrel::test
