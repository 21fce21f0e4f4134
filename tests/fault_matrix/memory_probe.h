// The process's resident memory, for a bound on what one fault may cost. Linux only (/proc).
#pragma once

#include <cstdint>

namespace tavrel::matrix {

// Resident memory now, in KiB (0 when unknown).
std::uint64_t ResidentKiB();
// Returns free heap to the system and starts a new peak: from here on PeakResidentKiB() reports the
// highest resident memory since.
void ResetPeak();
// The peak resident memory since the last ResetPeak() (or the start), in KiB (0 when unknown).
std::uint64_t PeakResidentKiB();

} // namespace tavrel::matrix
