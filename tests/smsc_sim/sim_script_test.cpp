// Scenario commands driving a running simulator, and the log form of frames.
#include <gtest/gtest.h>

#include "platform/exceptions.h"
#include "smsc_sim/sim_fixture.h"
#include "tools/smsc_sim/sim_script.h"
#include "tools/smsc_sim/sim_wire.h"

namespace tavrel::test {
namespace {

// Feeds scenario lines to one script per test. The script is made on the first Run, so a test can
// connect a client beforehand, and what the script prints collects in Said.
class SimScript : public SimTest {
protected:
  TSimScript::TStep Run(const std::string& Line) {
    // The callback's parameter hides the member of the same name, hence this->Said.
    if (!Script) Script = std::make_unique<TSimScript>(Sim(), [this](const std::string& Said) { this->Said.push_back(Said); });
    return Script->Execute(Line);
  }

  std::vector<std::string> Said;
  std::unique_ptr<TSimScript> Script;
};

TEST_F(SimScript, DrivesASession) {
  auto Client = Connect();
  Run("wait-connect 10000");
  ASSERT_TRUE(Client->Send(PeerLogin));
  Run("wait-login 10000");
  ASSERT_EQ(Client->Next(), PeerLoginAck);

  Run("# a comment, then a blank line");
  Run("");
  // Makes the simulator refuse the coming submit to this recipient with code 24.
  Run("nak 4915199999999 24");
  ASSERT_TRUE(Client->Send(
      "02/00108/O/51/4915199999999/4915100000001/////////////////3//6E756D657269632073656E646572////////1139/////2A"));
  Run("wait 51");
  EXPECT_EQ(Client->Next(), "02/00022/R/51/N/24//0B");

  Run("deliver 1234 4915112345678 hello  MO");  // the text is the rest of the line, blanks included
  const auto Delivery = Client->Next();
  ASSERT_TRUE(Delivery);
  // Four header fields (TRN, LEN, O/R, OT) come first, so 4 + 20 is data field 20, the text; the
  // 2020 in it is the pair of blanks.
  EXPECT_EQ(TestFields(*Delivery)[4 + 20], "68656C6C6F20204D4F");
  ASSERT_EQ(Said.size(), 1u);
  EXPECT_EQ(Said[0], "sent 52 with TRN 0");
  ASSERT_TRUE(Client->Send("00/00020/R/52/A///95"));
  Run("wait-ack 52");

  // After C++ escaping the script sees a hex escape for A and a doubled backslash, so five bytes
  // go out: 02, x, A, one backslash, 03.
  Run("raw <STX>x\\x41\\\\<ETX>");
  EXPECT_EQ(Client->NextBytes(5), "\x02xA\\\x03");

  Run("connections");
  EXPECT_EQ(Said.back(), "1 connected");
  EXPECT_EQ(Run("quit"), TSimScript::TStep::Quit);
}

TEST_F(SimScript, EachWaitTakesANewFrame) {
  auto Client = LoggedIn();
  ASSERT_TRUE(Client->Send("00/00027/O/31/12345/0539/F6"));
  // Takes the alert, so the next wait finds no frame left and gives up at its limit of 100.
  Run("wait 31");
  EXPECT_THROW(Run("wait 31 100"), Exception);
}

TEST_F(SimScript, RejectsWhatItDoesNotKnow) {
  for (const char* Line : {"bogus", "silent maybe", "nak 123", "delay soon", "corrupt everything", "deliver 1 2",
                           "wait", "keepalive"})
    EXPECT_THROW(Run(Line), Exception) << Line;
}

TEST(SimLogText, MasksPasswordsAndControlBytes) {
  // LEN and checksum are those of the masked text (see sim_access_test.cpp).
  EXPECT_EQ(SimLogText(PeerLogin), "00/00047/O/60/4477/6/5/1/********//0100//////83");
  // Two passwords of 12 digits become 8 asterisks apiece, so LEN falls from 63 to 55.
  EXPECT_EQ(SimLogText("00/00063/O/61/4477/6/5/1/736563726574/736563726575/0100//////2D"),
            "00/00055/O/61/4477/6/5/1/********/********/0100//////D3");
  // A result of 60 carries no password; an empty one stays empty.
  EXPECT_EQ(SimLogText(PeerLoginAck), PeerLoginAck);
  EXPECT_EQ(SimLogText("00/00039/O/60/4477/6/5/1///0100//////34"), "00/00039/O/60/4477/6/5/1///0100//////34");
  // The literal is split after \x02 because the b would otherwise count as a further hex digit.
  EXPECT_EQ(SimLogText(std::string("a\x02" "b\x03\x1b[2J\xff", 9)), "a<STX>b<ETX>\\x1B[2J\\xFF");
}

} // namespace
} // namespace tavrel::test
