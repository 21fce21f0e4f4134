// What TLS costs the client, beside plain TCP in the same run, against the SMSC simulator in a child
// process (forked before any thread starts, so that its CPU time is not the client's) serving the
// same sessions on a plain port and a TLS port (certificates made for the run by the openssl command):
//  - the engine's windowed submitter, window 100, over plain TCP and over TLS in turns: messages per
//    second and the client's CPU time per message (every thread of this process), each the median
//    of its blocks;
//  - opening a connection: a plain TCP connect, and a TCP connect with the TLS handshake (a new
//    client session each time, as every open of the engine makes one, with its CA file read), the
//    median (p50) of each.
// Goal: over TLS at least 70 % of the plain rate with window 100 (goal_met on the submit row, and
// the last line printed).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/cpu_time.h"
#include "connection/client_socket_connection.h"
#include "emi/emi_client.h"
#include "emi/windowed_submitter.h"
#include "platform/dispatcher.h"
#include "platform/socket.h"
#include "platform/tls.h"
#include "tests/engine/tls_certificates.h"
#include "tools/smsc_sim/smsc_simulator.h"

using namespace tavrel;

namespace {

constexpr double kGoalShareOfPlain = 0.7;

pid_t gSimPid = -1;
int gPorts[2] = {0, 0};      // the simulator's plain and TLS ports
int gSimKeepAlive = -1;      // write end of a pipe: the child ends when it closes
double gPlainConnectMs = 0;  // the plain connect's p50, shown on the TLS row
int gGoalMet = -1;           // the submit row's verdict, printed last; -1 before it ran

double ProcessCpuSeconds() { return bench::ProcessCpuSeconds().Total; }
double SimCpuSeconds() { return bench::ProcessCpuSeconds(gSimPid); }

void StartSimulatorProcess() {
  if (!test::Certificates().Ok()) return;
  int portPipe[2], lifePipe[2];
  if (pipe(portPipe) != 0 || pipe(lifePipe) != 0) return;
  gSimPid = fork();
  if (gSimPid == 0) {
    close(portPipe[0]);
    close(lifePipe[1]);
    TSimConfig config;
    config.Users.push_back({"bench", "pw"});
    config.ResendTimeoutMs = 60000;
    config.Quiet = true;
    config.RecordLimit = 0;
    TSmscSimulator plain(config);
    config.TlsCertFile = test::Certificates().Path("good.pem");
    config.TlsKeyFile = test::Certificates().Path("good.key");
    TSmscSimulator tls(config);
    plain.Start();
    tls.Start();
    const int ports[2] = {plain.Port(), tls.Port()};
    if (write(portPipe[1], ports, sizeof ports) != sizeof ports) _exit(1);
    char c;
    while (read(lifePipe[0], &c, 1) > 0) {
    }
    tls.Stop();
    plain.Stop();
    _exit(0);  // the parent removes the certificates
  }
  close(portPipe[1]);
  close(lifePipe[0]);
  gSimKeepAlive = lifePipe[1];
  if (read(portPipe[0], gPorts, sizeof gPorts) != sizeof gPorts) gPorts[0] = gPorts[1] = 0;
  close(portPipe[0]);
}

void StopSimulatorProcess() {
  if (gSimPid <= 0) return;
  close(gSimKeepAlive);
  waitpid(gSimPid, nullptr, 0);
}

TTlsClientSettings ClientSettings() {
  TTlsClientSettings settings;
  settings.CaFile = test::Certificates().Path("ca.pem");
  settings.ServerName = "127.0.0.1";
  return settings;
}

TSubmitMessage BenchMessage(int i) {
  TSubmitMessage m;
  m.TargetNumber = "+491510" + std::to_string(1000000 + i % 1000000);
  m.Msg = "Your code is " + std::to_string(100000 + i % 900000) + ". It expires in 10 minutes.";
  return m;
}

// One engine with its windowed submitter, logged in over plain TCP or TLS.
class TSubmitLink {
public:
  TSubmitLink(bool Tls, int Window) : FEngine(MakeOwned<TEMIClient>(nullptr)) {
    auto* transport = new TClientSocketConnection(FEngine.get());  // owned by the engine
    transport->SetAddress("127.0.0.1");
    transport->SetPort(gPorts[Tls]);
    transport->SetTls(Tls, ClientSettings());
    FEngine->SetComDevice(transport);
    FEngine->SetParam("USER", "bench");
    FEngine->SetParam("PASSWORD", "pw");
    FEngine->Open();
    TWindowedSubmitterOptions options;
    options.Window = Window;
    FSubmitter = std::make_unique<TWindowedSubmitter>(*FEngine, options);
  }
  ~TSubmitLink() {
    FSubmitter->Close();
    FEngine->Close();
  }

  struct TBlock {
    double PerSecond = 0, CpuUs = 0;  // messages per second; client CPU per message
    long NotAccepted = 0;
  };
  // Count messages through the window until every one has its result.
  TBlock Run(int Count) {
    long accepted = 0, other = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = ProcessCpuSeconds();
    TSubmitResult r;
    for (int i = 0; i < Count; ++i) {
      FSubmitter->Submit(BenchMessage(i));
      while (FSubmitter->TakeResult(r)) ++(r.Status == TSubmitStatus::Accepted ? accepted : other);
    }
    const bool idle = FSubmitter->WaitIdle(120000);
    while (FSubmitter->TakeResult(r)) ++(r.Status == TSubmitStatus::Accepted ? accepted : other);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = ProcessCpuSeconds() - c0;
    TBlock b;
    b.NotAccepted = idle ? Count - accepted : Count;
    if (accepted > 0) {
      b.PerSecond = accepted / wall;
      b.CpuUs = cpu * 1e6 / accepted;
    }
    return b;
  }

private:
  TOwned<TEMIClient> FEngine;
  std::unique_ptr<TWindowedSubmitter> FSubmitter;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Plain TCP and TLS in turns, block after block, each rate the median of its blocks: on a machine
// shared with other work a burst of load then weighs on both alike, not on whichever ran second.
// Args: window, messages per block, blocks of each.
void BM_SubmitPlainBesideTls(benchmark::State& state) {
  const int window = static_cast<int>(state.range(0));
  const int count = static_cast<int>(state.range(1));
  const int blocks = static_cast<int>(state.range(2));
  if (gPorts[0] == 0 || gPorts[1] == 0) {
    state.SkipWithError("the simulator process did not start (or no certificates)");
    return;
  }
  auto main = TDispatcher::ForCurrentThread();
  TSubmitLink plain(false, window), tls(true, window);
  std::vector<double> rate[2], cpu[2];
  long notAccepted = 0;
  const double s0 = SimCpuSeconds();
  for (auto _ : state) {
    for (int b = 0; b < blocks; ++b) {
      for (int t = 0; t < 2; ++t) {
        const TSubmitLink::TBlock block = (t == 0 ? plain : tls).Run(count);
        notAccepted += block.NotAccepted;
        rate[t].push_back(block.PerSecond);
        cpu[t].push_back(block.CpuUs);
      }
    }
  }
  if (notAccepted != 0) {
    state.SkipWithError("messages not accepted");
    return;
  }
  const double plainRate = Median(rate[0]), tlsRate = Median(rate[1]);
  state.counters["plain_msgs_per_s"] = plainRate;
  state.counters["tls_msgs_per_s"] = tlsRate;
  state.counters["tls_share_of_plain"] = tlsRate / plainRate;
  state.counters["plain_client_cpu_us_per_msg"] = Median(cpu[0]);
  state.counters["tls_client_cpu_us_per_msg"] = Median(cpu[1]);
  state.counters["sim_cpu_us_per_msg"] = (SimCpuSeconds() - s0) * 1e6 / (2.0 * blocks * count);
  gGoalMet = tlsRate >= kGoalShareOfPlain * plainRate ? 1 : 0;
  state.counters["goal_met"] = gGoalMet;
}
BENCHMARK(BM_SubmitPlainBesideTls)
    ->ArgNames({"window", "messages", "blocks"})
    ->Args({100, 50000, 5})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Args: TLS (0/1), connections. Each one opened (and, over TLS, its handshake done), timed, closed.
void BM_Connect(benchmark::State& state) {
  const bool tls = state.range(0) == 1;
  const int count = static_cast<int>(state.range(1));
  if (gPorts[tls] == 0) {
    state.SkipWithError("the simulator process did not start (or no certificates)");
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      TClientSocket socket;
      const auto t0 = std::chrono::steady_clock::now();
      socket.Open("", "127.0.0.1", "", static_cast<std::uint16_t>(gPorts[tls]));
      if (tls) socket.StartTls(NewTlsClientSession(ClientSettings()), 10000);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      socket.Disconnect();
    }
  }
  std::sort(ms.begin(), ms.end());
  const double p50 = ms[ms.size() / 2];
  state.counters["p50_ms"] = p50;
  state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
  if (!tls) gPlainConnectMs = p50;
  if (tls) state.counters["plain_connect_p50_ms"] = gPlainConnectMs;
}
BENCHMARK(BM_Connect)
    ->ArgNames({"tls", "connections"})
    ->Args({0, 200})
    ->Args({1, 200})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
  StartSimulatorProcess();  // before any thread exists
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  StopSimulatorProcess();
  if (gGoalMet >= 0) std::printf("goal_met=%d (TLS at %.0f %% of the plain rate or more)\n", gGoalMet, kGoalShareOfPlain * 100);
  return 0;
}
