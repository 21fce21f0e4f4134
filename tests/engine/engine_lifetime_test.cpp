// Destroying an engine in the middle of things: with a session open, while its hand-off thread waits
// for the main thread, and while the reader thread is still inside the engine's receive handler.
#include "engine_fixture.h"

namespace tavrel::test {
namespace {

using LifetimeTest = EngineFixture;

TEST_F(LifetimeTest, DestroyWithOpenSession) {
  Login();
  Engine.reset();
  // The transport went with its owner: the simulator sees the connection end.
  EXPECT_TRUE(WaitUntil([&] { return Sim->ConnectionCount() == 0; }));
}

TEST_F(LifetimeTest, DestroyWhileTheHandOffWaitsForTheMainThread) {
  TSimpleEvent queued;
  Engine->OnRxCommandBeforeAcknowledge = [&](TComponent*, std::uint8_t ot, std::uint8_t, bool, const std::string&,
                                             bool&) {
    if (ot == 52) queued.SetEvent();
  };
  Login();
  Sim->SendDeliverSM("4477", "555", "not yet dispatched");
  ASSERT_EQ(queued.WaitFor(kWait), TWaitResult::wrSignaled);
  ASSERT_TRUE(WaitClientFrame(52, true));
  // The hand-off thread now waits for this thread, which never ran its loop; destruction must serve
  // that request instead of waiting for the thread forever.
  Engine.reset();
  SUCCEED();
}

TEST_F(LifetimeTest, DestroyWhileTheReaderIsInsideTheHandler) {
  TSimpleEvent inside;
  Engine->OnRxCommandBeforeAcknowledge = [&](TComponent*, std::uint8_t ot, std::uint8_t, bool, const std::string&,
                                             bool&) {
    if (ot != 52) return;
    inside.SetEvent();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  Login();
  Sim->SendDeliverSM("4477", "555", "slow host");
  ASSERT_EQ(inside.WaitFor(kWait), TWaitResult::wrSignaled);
  // The handler still runs on the reader thread and will go on to queue and acknowledge: the engine
  // must wait for it before it frees anything (a sanitizer build catches the use after free).
  Engine.reset();
  SUCCEED();
}

} // namespace
} // namespace tavrel::test
