// Link faults of the simulator, seen by a bare client: a peer that stops reading, a reset in place of
// an answer, bytes written as a client connects, and a TRN used again on purpose.
#include <gtest/gtest.h>

#include "smsc_sim/sim_fixture.h"

namespace tavrel::test {
namespace {

const std::string Alert0 = "00/00027/O/31/12345/0539/F6";
const std::string Alert0Ack = "00/00019/R/31/A//6B";

class SimLinkFault : public SimTest {};

TEST_F(SimLinkFault, ResetInPlaceOfOneAnswer) {
  auto Client = LoggedIn();
  Sim().AbortOn(31);
  ASSERT_TRUE(Client->Send(Alert0));
  EXPECT_TRUE(Client->WaitClosed());
  EXPECT_TRUE(WaitLog("fault: reset instead of an answer"));
  // Only once: the next client is answered.
  auto Next = LoggedIn();
  ASSERT_TRUE(Next->Send(Alert0));
  EXPECT_EQ(Next->Next(), Alert0Ack);
}

TEST_F(SimLinkFault, GreetingWrittenAsTheClientConnects) {
  Sim().SetConnectGreeting("\r\nhello");
  auto Client = Connect();
  EXPECT_EQ(Client->NextBytes(7), std::string("\r\nhello"));
  ASSERT_TRUE(Client->Send(PeerLogin));
  EXPECT_EQ(Client->Next(), PeerLoginAck);
}

TEST_F(SimLinkFault, ChosenTrnForTheNextOperation) {
  auto Client = LoggedIn();
  Sim().SetNextTRN(42);
  EXPECT_EQ(Sim().SendDeliverSM("4477", "4915112345678", "one"), 42);
  Sim().SetNextTRN(42);
  EXPECT_EQ(Sim().SendDeliverSM("4477", "4915112345678", "two"), 42);
  for (int I = 0; I < 2; ++I) {
    const auto Frame = Client->Next();
    ASSERT_TRUE(Frame);
    EXPECT_EQ(TestFields(*Frame)[0], "42");
  }
}

TEST_F(SimLinkFault, NotReadingLeavesTheClientUnansweredUntilResumed) {
  Sim().SetReading(false);  // before the client connects, so its first bytes are not read
  auto Client = Connect();
  ASSERT_TRUE(Client->Send(PeerLogin));
  EXPECT_FALSE(Client->Next(nullptr, 1000));
  Sim().SetReading(true);
  EXPECT_EQ(Client->Next(), PeerLoginAck);
}

TEST_F(SimLinkFault, ClearFaultsResumesReading) {
  Sim().SetReading(false);
  auto Client = Connect();
  ASSERT_TRUE(Client->Send(PeerLogin));
  Sim().ClearFaults();
  EXPECT_EQ(Client->Next(), PeerLoginAck);
}

} // namespace
} // namespace tavrel::test
