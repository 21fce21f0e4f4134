// TRateGate: spaces writes to at most PerSecond on average (0: no limit). Each write is due one
// interval after the one before. A writer that wakes late (timer and scheduler granularity is a
// millisecond or more, against 125 us between writes at 8,000/s) may catch up on at most kCatchUp of
// lost time at once: without that the rate would fall to one write per wake-up, and with a bound a
// quiet spell never turns into a long burst.
//
// Not synchronised: its owner's lock guards it.
#pragma once

#include <algorithm>
#include <chrono>

namespace tavrel {

class TRateGate {
public:
  using TClock = std::chrono::steady_clock;
  using TTime = TClock::time_point;
  static constexpr std::chrono::milliseconds kCatchUp{10};

  explicit TRateGate(double PerSecond)
      : FInterval(PerSecond > 0 ? std::chrono::duration_cast<TClock::duration>(
                                      std::chrono::duration<double>(1.0 / PerSecond))
                                : TClock::duration::zero()) {}

  bool Limited() const { return FInterval > TClock::duration::zero(); }
  // The earliest time the next write may go.
  TTime NextAt() const { return FNext; }
  // A write goes at Now (not before NextAt()).
  void Take(TTime Now) {
    if (Limited()) FNext = std::max(FNext, Now - kCatchUp) + FInterval;
  }

private:
  TClock::duration FInterval;
  TTime FNext{};
};

} // namespace tavrel
