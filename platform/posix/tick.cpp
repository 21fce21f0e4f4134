#include "platform/tick.h"

#include <time.h>

namespace tavrel {

// CLOCK_MONOTONIC does not jump with the wall clock; only the low 32 bits of its milliseconds are kept,
// so the counter wraps exactly as the Windows one does.
TTick GetTickCount32() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::uint64_t ms =
      static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<TTick>(ms);
}

} // namespace tavrel
