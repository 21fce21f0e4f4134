/*
 * Checks that an event stays set until it is reset and lets through all the threads waiting on it.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/sync.h"

namespace tavrel {
namespace {

TEST(SimpleEvent, SetStaysSetUntilReset) {
  TSimpleEvent event;
  EXPECT_FALSE(event.IsSet());
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);
  event.SetEvent();
  EXPECT_TRUE(event.IsSet());
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(event.WaitFor(INFINITE_WAIT), TWaitResult::wrSignaled);  // manual reset: still set
  event.ResetEvent();
  EXPECT_FALSE(event.IsSet());
  EXPECT_EQ(event.WaitFor(20), TWaitResult::wrTimeout);

  TSimpleEvent initiallySet(true);
  EXPECT_EQ(initiallySet.WaitFor(0), TWaitResult::wrSignaled);
}

TEST(SimpleEvent, ReleasesEveryWaiter) {
  TSimpleEvent event;
  std::vector<TWaitResult> results(4, TWaitResult::wrTimeout);
  std::vector<std::thread> waiters;
  // Each thread writes its own element, and the vector is not resized, so the references stay
  // good. A thread that arrives after SetEvent passes as well, since the event stays set; the 30 s
  // limit turns a lost wake-up into a failure, not a hang.
  for (auto& result : results) waiters.emplace_back([&event, &result] { result = event.WaitFor(30000); });
  event.SetEvent();
  for (auto& t : waiters) t.join();
  for (const auto result : results) EXPECT_EQ(result, TWaitResult::wrSignaled);
}

} // namespace
} // namespace tavrel
