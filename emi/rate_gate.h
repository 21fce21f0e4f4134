// TRateGate: spaces writes to at most PerSecond on average (0: no limit). Each write is due one
// interval after the one before. A writer that wakes late (timer and scheduler granularity is a
// millisecond or more, against 125 us between writes at 8,000/s) may catch up on at most kCatchUp of
// lost time at once: without that the rate would fall to one write per wake-up, and with a bound a
// quiet spell never turns into a long burst.
//
// The rate may change while writes go on (Set, from any thread: a rate controller learning an
// account's limit sets it from the thread that takes the answers): the next write is due one
// interval of the new rate after the last one, so a lower rate holds from the next write on.
//
// Threads: Set and PerSecond from any thread (the interval is an atomic); Take, NextAt and Limited
// under the owner's lock, which guards the time of the last write.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>

namespace tavrel {

class TRateGate {
public:
  using TClock = std::chrono::steady_clock;
  using TTime = TClock::time_point;
  static constexpr std::chrono::milliseconds kCatchUp{10};

  explicit TRateGate(double PerSecond) { Set(PerSecond); }

  // Any thread.
  void Set(double PerSecond) {
    FInterval.store(PerSecond > 0 ? std::max<TClock::rep>(
                                        1, std::chrono::duration_cast<TClock::duration>(
                                               std::chrono::duration<double>(1.0 / PerSecond))
                                               .count())
                                  : 0,
                    std::memory_order_relaxed);
  }
  // Any thread; 0: no limit.
  double PerSecond() const {
    const TClock::duration i = Interval();
    return i > TClock::duration::zero() ? 1.0 / std::chrono::duration<double>(i).count() : 0;
  }

  bool Limited() const { return Interval() > TClock::duration::zero(); }
  // The earliest time the next write may go.
  TTime NextAt() const { return FLast + Interval(); }
  // A write goes at Now (not before NextAt()).
  void Take(TTime Now) {
    const TClock::duration i = Interval();
    if (i > TClock::duration::zero()) FLast = std::max(FLast + i, Now - kCatchUp);
  }

private:
  TClock::duration Interval() const { return TClock::duration(FInterval.load(std::memory_order_relaxed)); }

  std::atomic<TClock::rep> FInterval{0};  // between two writes; 0: no limit
  TTime FLast{};                          // when the last write counts as gone (its owner's lock)
};

} // namespace tavrel
