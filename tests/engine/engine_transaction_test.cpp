// Commands: submission with its time stamp, refusals, repeats and time-outs, and what may delay or
// wake a command.
#include "engine_fixture.h"

#include <future>

#include "emi/emi_error.h"

namespace tavrel::test {
namespace {

using TransactionTest = EngineFixture;

TEST_F(TransactionTest, SubmitReturnsTheSmscTimeStamp) {
  Login();
  std::vector<bool> busy;
  Engine->OnBusyChanged = [&](TComponent*, bool b) { busy.push_back(b); };

  const TDateTime stamp = Engine->Submit("+4915199999999", "", "Hi", false, 255, 0, 0, 0, 0);

  const auto submits = ClientFrames(51);
  ASSERT_EQ(submits.size(), 1u);
  const auto& f = submits[0];
  EXPECT_EQ(f.Field(0), "4915199999999");  // no SMT_INT_PREFIX: the "+" is dropped
  EXPECT_EQ(f.Field(1), "4477");           // default originator: SMSC_ADC, else USER
  EXPECT_EQ(f.Field(3), "0");
  EXPECT_EQ(f.Field(5), "0");
  EXPECT_EQ(f.Field(13), "0000");
  EXPECT_EQ(f.Field(18), "3");
  EXPECT_EQ(f.Field(20), "4869");
  EXPECT_EQ(f.Field(24), "");

  // The simulator answers "A//<recipient>:DDMMYYhhmmss"; the engine returns that time stamp.
  const auto answers = Sim->Frames();
  std::string sm;
  for (const auto& a : answers)
    if (!a.Incoming && a.OT == 51 && a.Result) sm = a.Field(2);
  ASSERT_NE(sm.find(':'), std::string::npos);
  EXPECT_DOUBLE_EQ(stamp, EMIToDateTime(sm.substr(sm.find(':') + 1)));
  EXPECT_NE(stamp, 0);
  EXPECT_EQ(busy, (std::vector<bool>{true, false}));
  // The claimed answer never reaches OnRxCommand.
  Pump([] { return false; }, 300);
  EXPECT_EQ(ReceivedCount(), 0u);
}

TEST_F(TransactionTest, RefusalRaisesTheSmscErrorCode) {
  Login();
  Sim->NakRecipient("123456789", 24);
  try {
    Engine->Submit("123456789", "", "too long", false, 255, 0, 0, 0, 0);
    ADD_FAILURE() << "submit did not fail";
  } catch (const EEMIError& e) {
    EXPECT_EQ(e.ErrorCode, 24);
    EXPECT_EQ(e.Message(), "24-Message too long");
  }
  EXPECT_EQ(Engine->NakError(), 24);
  EXPECT_FALSE(Engine->IsBusy());
}

TEST_F(TransactionTest, UnansweredCommandIsRepeatedThenFails) {
  Login();
  Sim->SetSilent(true);
  Engine->SetRecTimeout(150);
  Engine->SetRepeatCount(3);
  try {
    Engine->Submit("123", "", "x", false, 255, 0, 0, 0, 0);
    ADD_FAILURE() << "submit did not fail";
  } catch (const EEMIError& e) {
    EXPECT_EQ(e.ErrorCode, -1);
    EXPECT_EQ(e.Message(), "Expected server answer is \"ACK\" or \"NAK\"");
  }
  EXPECT_EQ(ClientFrames(51).size(), 3u);
  EXPECT_FALSE(Engine->IsBusy());
}

TEST_F(TransactionTest, SubmitOnAnInactiveEngineWritesNothing) {
  try {
    Engine->Submit("123", "", "x", false, 255, 0, 0, 0, 0);
    ADD_FAILURE() << "submit did not fail";
  } catch (const EConnectError& e) {
    EXPECT_EQ(e.Message(), "Connection is inactive");
  }
  EXPECT_EQ(Sim->FrameCount(), 0u);
}

TEST_F(TransactionTest, UnrelatedFrameWakesTheCommandWhichWritesAgain) {
  Login();
  // The answer comes late; a delivery arriving meanwhile ends the first wait early, without an
  // answer, so the submit is written a second time and claims the answer that arrives after it.
  Engine->SetRecTimeout(5000);
  Sim->SetAnswerDelay(1500);
  auto done = std::async(std::launch::async, [&] {
    return Engine->Submit("123", "", "x", false, 255, 0, 0, 0, 0);
  });
  ASSERT_TRUE(WaitClientFrame(51, false));
  Sim->SendDeliverSM("4477", "555", "wake up");
  EXPECT_NE(done.get(), 0);
  EXPECT_GE(ClientFrames(51).size(), 2u);
  // The delivery was acknowledged and, once the command ended, handed to the host.
  EXPECT_TRUE(Pump([&] { return ReceivedCount() >= 1; }));
  EXPECT_EQ(ReceivedCopy()[0].OT, 52);
}

TEST_F(TransactionTest, HalfReceivedFrameHoldsTheWriteUntilItsEnd) {
  Login();
  Engine->SetETXTimeout(0);  // wait for the rest of the frame without limit
  const std::string frame = BuildFrame(52, 5, 0, "4477/555/////////////////3//6869/////////////");
  Sim->SendRaw(frame.substr(0, 10));
  // Let the first half reach the engine before the command starts.
  ASSERT_TRUE(Pump([&] { return Engine->BacklogCount() == 0 && Transport->InputCount() == 0; }));
  Pump([] { return false; }, 300);
  const std::size_t before = Sim->FrameCount();
  auto done = std::async(std::launch::async, [&] { return Engine->TestConnection(); });
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  Sim->SendRaw(frame.substr(10));
  EXPECT_TRUE(done.get());
  // The order on the wire: the acknowledgement of the completed 52 (or the keepalive) only after the
  // SMSC's frame was whole; nothing from the client between the two halves.
  const auto frames = Sim->Frames();
  for (std::size_t i = before; i < frames.size(); ++i)
    if (frames[i].Incoming) {
      EXPECT_TRUE(frames[i].OT == 52 || frames[i].OT == 31) << frames[i].Text;
    }
  EXPECT_EQ(ClientFrames(31).size(), 1u);
}

TEST_F(TransactionTest, NotificationFollowsASubmitThatAsksForIt) {
  Login();
  Engine->Submit("4915188888888", "", "please report", false, 255, 0, 7, 0, 0);
  ASSERT_TRUE(Pump([&] { return ReceivedCount() >= 1; }));
  const auto rx = ReceivedCopy()[0];
  EXPECT_EQ(rx.OT, 53);
  EXPECT_FALSE(rx.Result);
  EXPECT_TRUE(rx.OnMainThread);
  // AdC of a notification is the original sender, OAdC the original recipient.
  EXPECT_EQ(GetField(rx.Data, 0), "4477");
  EXPECT_EQ(GetField(rx.Data, 1), "4915188888888");
  EXPECT_EQ(ClientFrames(51)[0].Field(3), "1");
  EXPECT_EQ(ClientFrames(51)[0].Field(5), "7");
}

} // namespace
} // namespace tavrel::test
