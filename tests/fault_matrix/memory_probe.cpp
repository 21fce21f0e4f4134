#include "tests/fault_matrix/memory_probe.h"

#include <malloc.h>

#include <fstream>
#include <string>

namespace tavrel::matrix {

namespace {

std::uint64_t StatusField(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string key;
  std::uint64_t value = 0;
  while (status >> key) {
    if (key == name) {
      status >> value;
      return value;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

} // namespace

std::uint64_t ResidentKiB() { return StatusField("VmRSS:"); }

void ResetPeak() {
  // Heap kept from an earlier row would hide this row's growth: give it back first.
  malloc_trim(0);
  // Writing 5 resets the kernel's peak resident size (VmHWM) of this process to its current size.
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::uint64_t PeakResidentKiB() { return StatusField("VmHWM:"); }

} // namespace tavrel::matrix
