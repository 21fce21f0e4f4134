// submit-file with its results journal (a "sent" line written before each message, each result
// written at once, the file synced once a second) beside the same run without one (results written
// in 64 KiB blocks, never synced): 100,000 messages, window 100, against the simulator in a child
// process. Runs alternate between the two so that a busy machine slows both alike; the figure is
// the median of each, beside the client's CPU time per message (every thread of this process, the
// journal's syncing thread included), which a busy machine disturbs less. Only the submission phase
// is measured (the login is the same for both). Goal: the journal at most 10 % slower.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/cpu_time.h"
#include "connection/client_socket_connection.h"
#include "emi/emi_client.h"
#include "tools/emi_cli/cli_options.h"
#include "tools/emi_cli/submit_file.h"
#include "tools/smsc_sim/smsc_simulator.h"

using namespace tavrel;

namespace {

constexpr int kMessages = 100000;
constexpr int kRounds = 7;
constexpr double kGoalSlowdown = 0.10;

// The simulator in a child process, forked before any thread starts; it ends when Life closes.
int StartSimulator(int& Life) {
  int portPipe[2], lifePipe[2];
  if (pipe(portPipe) != 0 || pipe(lifePipe) != 0) return -1;
  if (fork() == 0) {
    close(portPipe[0]);
    close(lifePipe[1]);
    TSimConfig config;
    config.Users.push_back({"bench", "pw"});
    config.Quiet = true;
    config.QuietIntervalMs = 3600000;
    config.RecordLimit = 0;
    TSmscSimulator sim(config);
    sim.Start();
    const int port = sim.Port();
    if (write(portPipe[1], &port, sizeof port) != sizeof port) _exit(1);
    char c;
    while (read(lifePipe[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(portPipe[1]);
  close(lifePipe[0]);
  int port = -1;
  if (read(portPipe[0], &port, sizeof port) != sizeof port) port = -1;
  Life = lifePipe[1];
  return port;
}

double ProcessCpuSeconds() { return bench::ProcessCpuSeconds().Total; }

struct TFigures {
  double Seconds = 0;
  double CpuSeconds = 0;
};

// The submission phase of one run.
TFigures RunOnce(int Port, const std::string& Input, const std::string& Results, bool Durable) {
  std::remove(Results.c_str());
  cli::TOptions o;
  o.Command = cli::TCommand::SubmitFile;
  o.InputPath = Input;
  o.ResultsPath = Results;
  o.Window = 100;
  o.Quiet = true;
  o.Durable = Durable;
  o.Params.SetValue("IP", "127.0.0.1");
  o.Params.SetValue("PORT", std::to_string(Port));
  o.Params.SetValue("USER", "bench");
  o.Params.SetValue("PASSWORD", "pw");
  std::ostringstream messages;
  cli::TSubmitFileRun run(o, std::cin, messages);
  auto engine = MakeOwned<TEMIClient>(nullptr);
  auto* transport = new TClientSocketConnection(engine.get());
  engine->SetComDevice(transport);
  engine->SetParams(o.Params);
  transport->SetAddress("127.0.0.1");
  transport->SetPort(Port);
  engine->Open();
  std::atomic<bool> stop{false};
  const double cpu = ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const int code = run.Run(*engine, stop);
  TFigures f;
  f.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.CpuSeconds = ProcessCpuSeconds() - cpu;
  engine->Close();
  if (code != 0) std::fprintf(stderr, "run ended with %d: %s\n", code, messages.str().c_str());
  return f;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace

int main() {
  int life = -1;
  const int port = StartSimulator(life);
  if (port <= 0) {
    std::fprintf(stderr, "the simulator did not start\n");
    return 1;
  }
  // Beside the program (a real disk, where a sync costs what it costs), not in a memory file system.
  const std::string input = "bench_submit_file_input.csv", results = "bench_submit_file_results.csv";
  {
    std::ofstream out(input, std::ios::binary);
    for (int i = 0; i < kMessages; ++i) out << 4915100000000LL + i << ",benchmark message number " << i << "\n";
  }
  std::vector<double> journal, plain, journalCpu, plainCpu;
  for (int r = 0; r < kRounds; ++r) {
    const TFigures a = RunOnce(port, input, results, false);
    const TFigures b = RunOnce(port, input, results, true);
    plain.push_back(a.Seconds);
    plainCpu.push_back(a.CpuSeconds);
    journal.push_back(b.Seconds);
    journalCpu.push_back(b.CpuSeconds);
    std::printf("round %d: no journal %.3f s (CPU %.3f s), journal %.3f s (CPU %.3f s)\n", r + 1, a.Seconds,
                a.CpuSeconds, b.Seconds, b.CpuSeconds);
  }
  const double p = Median(plain), j = Median(journal);
  const double slowdown = j / p - 1;
  std::printf("%d messages, window 100 (medians of %d runs)\n", kMessages, kRounds);
  std::printf("  no journal:                %.3f s  %8.0f msg/s  %5.2f us client CPU/msg\n", p, kMessages / p,
              1e6 * Median(plainCpu) / kMessages);
  std::printf("  journal, synced every 1 s: %.3f s  %8.0f msg/s  %5.2f us client CPU/msg\n", j, kMessages / j,
              1e6 * Median(journalCpu) / kMessages);
  std::printf("  journal slower by %.1f %% (goal: at most %.0f %%): %s\n", 100 * slowdown, 100 * kGoalSlowdown,
              slowdown <= kGoalSlowdown ? "met" : "MISSED");
  std::remove(input.c_str());
  std::remove(results.c_str());
  close(life);
  wait(nullptr);
  return 0;
}
