// The 32-bit millisecond tick counter. It wraps after about 49.7 days, so stored ticks are only ever
// compared with "now" by absolute difference, never by ordering.
#pragma once

#include <cstdint>

namespace tavrel {

using TTick = std::uint32_t;

TTick GetTickCount32();

// |a - b| on the 32-bit circle: the shorter way round, so a stamp taken just before the counter
// wrapped still reads as a few milliseconds ago.
constexpr std::uint32_t TickDiff(TTick a, TTick b) {
  const std::uint32_t d = a - b;
  const std::uint32_t e = b - a;
  return d < e ? d : e;
}

} // namespace tavrel
