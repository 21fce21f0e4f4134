// Destroying an engine in the middle of things: with a session open, while its hand-off thread waits
// for the main thread, and while the reader thread is still inside the engine's receive handler.
#include "engine_fixture.h"

#include <algorithm>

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

// The acknowledgements the SMSC received, by TRN, once the connection has ended (so that it has read
// everything the engine wrote).
std::vector<int> AckedDeliveries(const TSmscSimulator& sim) {
  std::vector<int> trns;
  for (const auto& f : sim.Frames())
    if (f.Incoming && f.OT == 52 && f.Result) trns.push_back(f.TRN);
  std::sort(trns.begin(), trns.end());
  return trns;
}

TEST_F(LifetimeTest, FreeingStopsAcknowledgingFirst) {
  TSimpleEvent inside, release;
  Engine->OnRxCommandBeforeAcknowledge = [&](TComponent*, std::uint8_t ot, std::uint8_t, bool result,
                                             const std::string&, bool&) {
    if (ot != 52 || result) return;
    inside.SetEvent();
    release.WaitFor(kWait);
  };
  Login();
  Sim->SendDeliverSM("4477", "555", "in flight");
  ASSERT_EQ(inside.WaitFor(kWait), TWaitResult::wrSignaled);
  // The host lets go of the delivery only once the engine is being freed; the engine could no longer
  // hand it over, so it must not acknowledge it either (the SMSC then sends it again).
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    release.SetEvent();
  });
  Engine.reset();
  releaser.join();
  ASSERT_TRUE(WaitUntil([&] { return Sim->ConnectionCount() == 0; }));
  EXPECT_TRUE(AckedDeliveries(*Sim).empty());
}

TEST_F(LifetimeTest, ClosingHandsEveryAcknowledgedDeliveryToTheHost) {
  Login();
  // Deliveries stream in while the host closes the session.
  std::atomic<bool> streaming{true};
  std::thread smsc([&] {
    try {
      for (int i = 0; i < 40 && streaming.load(); ++i) {
        Sim->SendDeliverSM("4477", "555", "stream " + std::to_string(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    } catch (const std::exception&) {
      // the connection has gone: the stream ends here
    }
  });
  ASSERT_TRUE(WaitClientFrame(52, true));
  Engine->Close();
  streaming = false;
  smsc.join();
  ASSERT_TRUE(WaitUntil([&] { return Sim->ConnectionCount() == 0; }));
  const std::vector<int> acked = AckedDeliveries(*Sim);
  ASSERT_FALSE(acked.empty());
  // Every delivery the SMSC considers done reaches the host; nothing twice.
  auto handed = [&] {
    std::vector<int> trns;
    for (const auto& rx : ReceivedCopy())
      if (rx.OT == 52 && !rx.Result) trns.push_back(rx.TRN);
    std::sort(trns.begin(), trns.end());
    return trns;
  };
  EXPECT_TRUE(Pump([&] { return handed().size() >= acked.size(); }));
  Pump([] { return false; }, 200);
  EXPECT_EQ(handed(), acked);
}

} // namespace
} // namespace tavrel::test
