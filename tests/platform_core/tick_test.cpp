#include <gtest/gtest.h>

#include "platform/tick.h"

namespace tavrel {
namespace {

TEST(Tick, DiffIsTheShortWayRoundTheCircle) {
  struct TCase {
    TTick A, B;
    std::uint32_t Diff;
  } cases[] = {
      {1000, 400, 600},
      {400, 1000, 600},                 // symmetric
      {5, 0xFFFFFFF0u, 21},             // stamp taken just before the wrap
      {0xFFFFFFF0u, 5, 21},
      {0, 0, 0},
      {0x80000000u, 0, 0x80000000u},    // half way: both directions equal
      {0x80000001u, 0, 0x7FFFFFFFu},
  };
  for (const auto& c : cases) EXPECT_EQ(TickDiff(c.A, c.B), c.Diff) << c.A << " " << c.B;
}

TEST(Tick, CounterDoesNotGoBackwards) {
  const TTick first = GetTickCount32();
  const TTick second = GetTickCount32();
  // Generous bound: only catches a counter in the wrong unit or running backwards.
  EXPECT_LT(static_cast<std::uint32_t>(second - first), 60000u);
}

} // namespace
} // namespace tavrel
