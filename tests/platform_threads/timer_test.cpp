/*
 * Checks that a TTimer ticks on the thread that created it while that thread runs its dispatcher,
 * and that it stops, restarts and survives a throwing handler. Handlers and RunUntil predicates
 * run on the same thread, so the counters they share are plain ints. Expected ticks are only given
 * lower bounds within a generous limit, which keeps the tests independent of machine speed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/component.h"
#include "platform/dispatcher.h"
#include "platform/exceptions.h"
#include "platform/timer.h"
#include "thread_test_support.h"

namespace tavrel {
namespace {

using test::kGenerousMs;

TEST(Timer, TicksOnTheOwningThreadFromRunUntil) {
  auto main = TDispatcher::ForCurrentThread();
  auto fast = MakeOwned<TTimer>(nullptr);
  auto slow = MakeOwned<TTimer>(nullptr);
  const std::thread::id mainId = std::this_thread::get_id();
  int fastTicks = 0, slowTicks = 0;
  bool fromFastOnMain = true;
  fast->SetInterval(5);
  slow->SetInterval(40);
  fast->OnTimer = [&](TTimer* sender) {
    fromFastOnMain = fromFastOnMain && sender == fast.get() && std::this_thread::get_id() == mainId;
    ++fastTicks;
  };
  slow->OnTimer = [&](TTimer*) { ++slowTicks; };
  // Both counts are required, so a 5 ms timer that kept the 40 ms one from ticking would fail
  // here.
  EXPECT_TRUE(main->RunUntil([&] { return fastTicks >= 3 && slowTicks >= 2; }, kGenerousMs));
  EXPECT_TRUE(fromFastOnMain);
}

TEST(Timer, TicksOnTheThreadThatCreatedIt) {
  std::thread::id ownerId, tickedOn;
  bool ticked = false;
  std::thread owner([&] {
    ownerId = std::this_thread::get_id();
    auto timer = MakeOwned<TTimer>(nullptr);
    timer->SetInterval(5);
    timer->OnTimer = [&](TTimer*) { tickedOn = std::this_thread::get_id(); };
    // A default-constructed id stands for no thread, so the predicate turns true once the first
    // tick has stored one.
    ticked = TDispatcher::ForCurrentThread()->RunUntil([&] { return tickedOn != std::thread::id(); }, kGenerousMs);
  });
  owner.join();
  EXPECT_TRUE(ticked);
  EXPECT_EQ(tickedOn, ownerId);
}

// A timer stopped from its own first tick never ticks again. (Waiting a little and seeing nothing is
// not a timing assertion: a stopped timer may not tick however long we wait.)
TEST(Timer, StoppedFromItsOwnTickTicksNoMore) {
  struct TCase {
    const char* Name;
    std::function<void(TTimer*)> Stop;
    bool Frees;
  };
  const TCase cases[] = {
      {"Enabled false", [](TTimer* t) { t->SetEnabled(false); }, false},
      {"Interval 0", [](TTimer* t) { t->SetInterval(0); }, false},
      {"freed", [](TTimer* t) { TComponent::Free(t); }, true},
  };
  auto main = TDispatcher::ForCurrentThread();
  for (const auto& c : cases) {
    // Held by a raw pointer because one of the cases frees the timer from its own handler; an
    // owning pointer would free it twice.
    auto* timer = new TTimer(nullptr);
    int ticks = 0;
    timer->SetInterval(2);
    timer->OnTimer = [&](TTimer* sender) {
      ++ticks;
      // In the freed case sender is gone once this returns, while its OnTimer handler is still
      // running, so nothing after it may touch the timer.
      c.Stop(sender);
    };
    EXPECT_TRUE(main->RunUntil([&] { return ticks >= 1; }, kGenerousMs)) << c.Name;
    // 100 ms is room for about fifty intervals of 2 ms, so a timer that was still running would
    // show up.
    EXPECT_FALSE(main->RunUntil([&] { return ticks >= 2; }, 100)) << c.Name;
    EXPECT_EQ(ticks, 1) << c.Name;
    if (!c.Frees) TComponent::Free(timer);
  }
}

TEST(Timer, ReenabledTimerTicksAgainAndAThrowingHandlerKeepsItAlive) {
  auto main = TDispatcher::ForCurrentThread();
  auto timer = MakeOwned<TTimer>(nullptr);
  int ticks = 0;
  // Disabled first: setting an interval afterwards must not start it, which the 50 ms run below
  // checks.
  timer->SetEnabled(false);
  timer->SetInterval(3);
  timer->OnTimer = [&](TTimer*) {
    ++ticks;
    throw Exception("handler failed");
  };
  EXPECT_FALSE(main->RunUntil([&] { return ticks >= 1; }, 50));
  timer->SetEnabled(true);
  // Each tick throws, so reaching three shows that the exception neither stops the timer nor
  // escapes from RunUntil.
  EXPECT_TRUE(main->RunUntil([&] { return ticks >= 3; }, kGenerousMs));
}

} // namespace
} // namespace tavrel
