// CPU time of this process and of a child (the simulator), for the benchmarks' per-message figures:
// wall time alone says little on a loaded machine.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace tavrel::bench {

struct TCpuSeconds {
  double Total = 0;  // user + system, every thread
  double Sys = 0;    // the part spent in the kernel (system calls, mostly)
};

inline TCpuSeconds ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return {seconds(u.ru_utime) + seconds(u.ru_stime), seconds(u.ru_stime)};
}

// Another process's user + system time, from /proc/PID/stat (clock ticks); 0 when it cannot be read.
inline double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  // Fields after the command: state is field 3; utime and stime are fields 14 and 15.
  std::size_t pos = close + 2;
  unsigned long long utime = 0, stime = 0;
  for (int field = 3; field <= 15; ++field) {
    const auto end = stat.find(' ', pos);
    if (end == std::string::npos) return 0;
    if (field == 14) utime = std::stoull(stat.substr(pos, end - pos));
    if (field == 15) stime = std::stoull(stat.substr(pos, end - pos));
    pos = end + 1;
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace tavrel::bench
