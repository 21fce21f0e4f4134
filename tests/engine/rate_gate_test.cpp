#include "emi/rate_gate.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavrel {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// A writer that wakes every Wake and writes whatever the gate lets through, for Span: the writes it
// made, and the most made in any one wake-up.
struct TRun {
  long Writes = 0;
  long MostAtOnce = 0;
};
TRun Drive(TRateGate& Gate, TRateGate::TTime Start, microseconds Wake, microseconds Span) {
  TRun run;
  for (auto now = Start; now < Start + Span; now += Wake) {
    long atOnce = 0;
    while (Gate.NextAt() <= now) {
      Gate.Take(now);
      ++atOnce;
    }
    run.Writes += atOnce;
    run.MostAtOnce = std::max(run.MostAtOnce, atOnce);
  }
  return run;
}

TEST(RateGate, HoldsTheRateWhateverTheWakeUpGranularity) {
  struct TCase {
    double PerSecond;
    microseconds Wake;
  } cases[] = {
      {8000, microseconds(1700)},  // a waiter that cannot sleep less than a millisecond and a bit
      {8000, microseconds(50)},
      {100, microseconds(1700)},
      {1, microseconds(15000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.PerSecond << "/s, waking every " << c.Wake.count() << " us");
    TRateGate gate(c.PerSecond);
    const auto start = TRateGate::TClock::now();
    gate.Take(start);
    const TRun run = Drive(gate, start, c.Wake, microseconds(2'000'000));
    const double expected = c.PerSecond * 2;
    // At least the rate's worth, less what the one-second window's slack keeps back (see the next test).
    const double slack = std::chrono::duration<double>(TRateGate::kSlack).count();
    EXPECT_GE(run.Writes, static_cast<long>(expected / (1 + slack) * 0.99) - 1);
    // Over any span: the rate's worth, plus at most the catch-up's worth all at once.
    const double catchUp = c.PerSecond * std::chrono::duration<double>(TRateGate::kCatchUp).count();
    EXPECT_LE(run.Writes, static_cast<long>(expected + catchUp) + 1);
  }
}

// What an operator counts: the writes in any one second. A writer that wakes late, or that pauses and
// comes back while the last second is still full, must never get more than the rate into a second
// (the catch-up keeps the average, never at the price of a second over the limit). A second here is
// the gate's window, a second and its slack for the network's jitter.
TEST(RateGate, NoSecondEverHoldsMoreThanTheRate) {
  struct TCase {
    double PerSecond;
    microseconds Wake;
    bool Pause;  // the writer stops for 300 ms in the middle, then wants to write again
  } cases[] = {
      {200, microseconds(1700), false}, {200, microseconds(15000), false}, {200, microseconds(1700), true},
      {200, microseconds(15000), true}, {5, microseconds(15000), true},    {8000, microseconds(1700), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.PerSecond << "/s, waking every " << c.Wake.count() << " us"
                                    << (c.Pause ? ", a pause" : ""));
    TRateGate gate(c.PerSecond);
    const auto start = TRateGate::TClock::now();
    std::vector<TRateGate::TTime> writes;
    for (auto now = start; now < start + std::chrono::seconds(4); now += c.Wake) {
      if (c.Pause && now > start + milliseconds(1500) && now < start + milliseconds(1800)) continue;
      while (gate.NextAt() <= now) {
        gate.Take(now);
        writes.push_back(now);
      }
    }
    const auto window = std::chrono::seconds(1) + TRateGate::kSlack;
    const std::size_t allowed = static_cast<std::size_t>(c.PerSecond);
    std::size_t most = 0;
    for (std::size_t first = 0, last = 0; last < writes.size(); ++last) {
      while (writes[last] - writes[first] >= window) ++first;
      most = std::max(most, last - first + 1);
    }
    EXPECT_LE(most, allowed);
    // And the rate is still used: at least what the window's slack leaves of it, less a wake-up.
    const double slack = std::chrono::duration<double>(TRateGate::kSlack).count();
    EXPECT_GE(writes.size(),
              static_cast<std::size_t>((c.Pause ? 3.7 : 4.0) * c.PerSecond / (1 + slack) * 0.98) - 2);
  }
}

TEST(RateGate, AQuietSpellBuysOnlyAShortBurst) {
  TRateGate gate(8000);
  const auto start = TRateGate::TClock::now();
  gate.Take(start);
  const TRun run = Drive(gate, start + std::chrono::seconds(5), microseconds(1000), microseconds(1000));
  // At most the catch-up's worth (10 ms at 8,000/s), and the one that is due.
  EXPECT_LE(run.MostAtOnce, 81);
}

TEST(RateGate, NoLimitLetsEveryWriteGo) {
  TRateGate gate(0);
  const auto now = TRateGate::TClock::now();
  for (int i = 0; i < 1000; ++i) gate.Take(now);
  EXPECT_FALSE(gate.Limited());
  EXPECT_LE(gate.NextAt(), now);
}

} // namespace
} // namespace tavrel
