// TRateGate: spaces writes to at most PerSecond on average (0: no limit), and never lets more than
// PerSecond of them into any one second. Each write is due one interval after the one before. A
// writer that wakes late (timer and scheduler granularity is a millisecond or more, against 125 us
// between writes at 8,000/s) may catch up on at most kCatchUp of lost time at once: without that the
// rate would fall to one write per wake-up, and with a bound a quiet spell never turns into a long
// burst.
//
// An operator counts an account's rate over any second, not on average: a catch-up, or a writer that
// comes back from a pause while the last second is still full, would put a write over the limit into
// some second and draw a throttling refusal. So a write is also held until the write PerSecond before
// it is a second old, and a little more (kSlack): the SMSC counts arrivals, and the time from the
// gate's decision to the SMSC's count (the writer thread, the network, the SMSC's reader) varies by
// milliseconds on a busy machine, which may bring two writes closer together than they were let go.
// The slack costs at most 2.5 % of the rate.
//
// The rate may change while writes go on (Set, from any thread: a rate controller learning an
// account's limit sets it from the thread that takes the answers): the next write is due one
// interval of the new rate after the last one, so a lower rate holds from the next write on.
//
// Threads: Set and PerSecond from any thread (the interval is an atomic); Take, NextAt and Limited
// under the owner's lock, which guards the time of the last write and the writes of the last second.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <deque>

namespace tavrel {

class TRateGate {
public:
  using TClock = std::chrono::steady_clock;
  using TTime = TClock::time_point;
  static constexpr std::chrono::milliseconds kCatchUp{10};
  static constexpr std::chrono::milliseconds kSlack{25};
  static constexpr TClock::duration kWindow = std::chrono::seconds(1) + kSlack;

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
  TTime NextAt() const {
    TTime next = FLast + Interval();
    const std::size_t most = MostPerWindow();
    if (most > 0 && FRecent.size() >= most) next = std::max(next, FRecent[FRecent.size() - most] + kWindow);
    return next;
  }
  // A write goes at Now (not before NextAt()).
  void Take(TTime Now) {
    const TClock::duration i = Interval();
    if (i <= TClock::duration::zero()) {
      FRecent.clear();
      return;
    }
    FLast = std::max(FLast + i, Now - kCatchUp);
    FRecent.push_back(Now);
    const std::size_t most = MostPerWindow();
    while (!FRecent.empty() && (Now - FRecent.front() >= kWindow || FRecent.size() > most)) FRecent.pop_front();
  }

private:
  TClock::duration Interval() const { return TClock::duration(FInterval.load(std::memory_order_relaxed)); }
  // The writes one window may hold: the rate's whole number, at least one; 0 without a limit.
  std::size_t MostPerWindow() const {
    const double perSecond = PerSecond();
    return perSecond > 0 ? std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(perSecond + 1e-9))) : 0;
  }

  std::atomic<TClock::rep> FInterval{0};  // between two writes; 0: no limit
  TTime FLast{};                          // when the last write counts as gone (its owner's lock)
  std::deque<TTime> FRecent;              // the writes of the last window, oldest first (its owner's lock)
};

} // namespace tavrel
