// Bulk submission throughput on loopback, each figure beside its baseline in one run:
//  - the engine's windowed submitter (windows 1, 10 and 100): messages per second and the client's
//    CPU time per message (every thread of this process: submitting, the transport's reader with
//    the engine's receive path, the hand-off thread, the submitter's timer);
//  - a bare pipelined socket client with the same windows, which builds, writes, cuts, validates
//    and parses with the codec and nothing else: the limit of this machine.
// The SMSC simulator runs in a child process (forked before any thread starts), so that its CPU
// time is not counted as the client's; its own CPU time per message is shown for scale.
// Goal, in the same run: with window 100 at least half the bare client's rate, at no more than 3 us
// of client CPU per message (shown on the bare client's window-100 row, which runs after the
// engine's).
//
// The same with long texts: messages of 2 UCS2 parts (a Cyrillic text the text layer splits), each
// part its own operation 51, through the windowed submitter and through the bare socket client
// (which encodes the same parts with the text layer and writes them): parts per second, client CPU
// per part. Goal: at least 40,000 parts/s with window 100.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/cpu_time.h"
#include "connection/client_socket_connection.h"
#include "emi/emi_client.h"
#include "emi/hex.h"
#include "emi/op60_login.h"
#include "emi/operation_fields.h"
#include "emi/format.h"
#include "emi/frame_reader.h"
#include "emi/submit_fields.h"
#include "emi/text/submit_text.h"
#include "emi/windowed_submitter.h"
#include "platform/dispatcher.h"
#include "platform/socket.h"
#include "tools/smsc_sim/smsc_simulator.h"

using namespace tavrel;

namespace {

constexpr double kGoalShareOfBare = 0.5;
constexpr double kGoalCpuUs = 3;
constexpr double kGoalPartsPerSecond = 40000;
// The engine's window-100 figures, for the goal on the bare client's row.
double gEnginePerSecond = 0;
double gEngineCpuUs = 0;

pid_t gSimPid = -1;
int gSimPort = 0;
int gSimKeepAlive = -1;  // write end of a pipe: the child ends when it closes

double SimCpuSeconds() { return bench::ProcessCpuSeconds(gSimPid); }

void StartSimulatorProcess() {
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
    TSmscSimulator sim(config);
    sim.Start();
    const int port = sim.Port();
    if (write(portPipe[1], &port, sizeof port) != sizeof port) _exit(1);
    char c;
    while (read(lifePipe[0], &c, 1) > 0) {
    }
    sim.Stop();
    _exit(0);
  }
  close(portPipe[1]);
  close(lifePipe[0]);
  gSimKeepAlive = lifePipe[1];
  if (read(portPipe[0], &gSimPort, sizeof gSimPort) != sizeof gSimPort) gSimPort = 0;
  close(portPipe[0]);
}

void StopSimulatorProcess() {
  if (gSimPid <= 0) return;
  close(gSimKeepAlive);
  waitpid(gSimPid, nullptr, 0);
}

TSubmitMessage BenchMessage(int i) {
  TSubmitMessage m;
  m.TargetNumber = "+491510" + std::to_string(1000000 + i % 1000000);
  m.Msg = "Your code is " + std::to_string(100000 + i % 900000) + ". It expires in 10 minutes.";
  return m;
}

// About 96 UTF-16 units: 2 UCS2 parts (67 each at most).
TSubmitMessage BenchUcs2Message(int i) {
  TSubmitMessage m;
  m.TargetNumber = "+491510" + std::to_string(1000000 + i % 1000000);
  std::string text;
  for (int k = 0; k < 22; ++k) text += "\xD0\x92\xD0\xB0\xD1\x88 ";  // "Ваш "
  m.Msg = text + std::to_string(100000 + i % 900000);
  m.EncodeText = true;
  return m;
}

void Report(benchmark::State& state, long messages, double wallSeconds, double cpuSeconds, double sysSeconds,
            double simSeconds, bool goal) {
  const double perSecond = messages / wallSeconds;
  const double cpuUs = cpuSeconds * 1e6 / messages;
  state.counters["msgs_per_s"] = perSecond;
  state.counters["client_cpu_us_per_msg"] = cpuUs;
  state.counters["client_sys_us_per_msg"] = sysSeconds * 1e6 / messages;
  state.counters["sim_cpu_us_per_msg"] = simSeconds * 1e6 / messages;
  state.counters["messages"] = static_cast<double>(messages);
  if (goal && gEnginePerSecond > 0) {
    state.counters["engine_share_of_bare"] = gEnginePerSecond / perSecond;
    state.counters["goal_met"] = gEnginePerSecond >= kGoalShareOfBare * perSecond && gEngineCpuUs <= kGoalCpuUs ? 1 : 0;
  }
}

// Args: window, messages, parts per message (1: the short text, 2: the UCS2 text).
// Split messages: operations (parts) per second and client CPU per part.
void ReportParts(benchmark::State& state, long parts, double wallSeconds, double cpuSeconds) {
  state.counters["parts_per_s"] = parts / wallSeconds;
  state.counters["client_cpu_us_per_part"] = cpuSeconds * 1e6 / parts;
}

void BM_WindowedSubmitter(benchmark::State& state) {
  const int window = static_cast<int>(state.range(0));
  const int count = static_cast<int>(state.range(1));
  const bool split = state.range(2) == 2;
  if (gSimPort == 0) {
    state.SkipWithError("the simulator process did not start");
    return;
  }
  auto main = TDispatcher::ForCurrentThread();
  auto engine = MakeOwned<TEMIClient>(nullptr);
  auto* transport = new TClientSocketConnection(engine.get());
  transport->SetAddress("127.0.0.1");
  transport->SetPort(gSimPort);
  engine->SetComDevice(transport);
  engine->SetParam("USER", "bench");
  engine->SetParam("PASSWORD", "pw");
  engine->Open();
  TWindowedSubmitterOptions options;
  options.Window = window;
  TWindowedSubmitter submitter(*engine, options);

  long accepted = 0, other = 0;
  double wall = 0, cpu = 0, sys = 0, sim = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const bench::TCpuSeconds c0 = bench::ProcessCpuSeconds();
    const double s0 = SimCpuSeconds();
    TSubmitResult r;
    for (int i = 0; i < count; ++i) {
      submitter.Submit(split ? BenchUcs2Message(i) : BenchMessage(i));
      while (submitter.TakeResult(r)) ++(r.Status == TSubmitStatus::Accepted ? accepted : other);
    }
    if (!submitter.WaitIdle(120000)) {
      state.SkipWithError("results missing");
      break;
    }
    while (submitter.TakeResult(r)) ++(r.Status == TSubmitStatus::Accepted ? accepted : other);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const bench::TCpuSeconds c1 = bench::ProcessCpuSeconds();
    cpu += c1.Total - c0.Total;
    sys += c1.Sys - c0.Sys;
    sim += SimCpuSeconds() - s0;
  }
  submitter.Close();
  engine->Close();
  if (other != 0) state.SkipWithError("messages not accepted");
  Report(state, accepted, wall, cpu, sys, sim, false);
  if (split) {
    ReportParts(state, accepted * 2, wall, cpu);
    if (window == 100) state.counters["goal_met"] = accepted * 2 / wall >= kGoalPartsPerSecond ? 1 : 0;
  }
  state.counters["not_accepted"] = static_cast<double>(other);
  if (window == 100 && !split && wall > 0) {
    gEnginePerSecond = accepted / wall;
    gEngineCpuUs = cpu * 1e6 / accepted;
  }
}
BENCHMARK(BM_WindowedSubmitter)
    ->Args({1, 5000, 1})
    ->Args({10, 50000, 1})
    ->Args({100, 100000, 1})
    ->Args({1, 2500, 2})
    ->Args({10, 25000, 2})
    ->Args({100, 50000, 2})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Baseline: one thread keeps Window submissions outstanding on a bare socket, writing every frame it
// may send in one write and reading whatever answers have come.
// Args: window, operations, parts per message (2: the UCS2 text's parts, each encoded by the text
// layer as it is written).
void BM_BarePipelinedSocket(benchmark::State& state) {
  const int window = static_cast<int>(state.range(0));
  const int count = static_cast<int>(state.range(1));
  const bool split = state.range(2) == 2;
  if (gSimPort == 0) {
    state.SkipWithError("the simulator process did not start");
    return;
  }
  auto client = TSocketStream::Connect("127.0.0.1", static_cast<std::uint16_t>(gSimPort));
  // Logged in as the engine is (the SMSC refuses submissions before a login); not timed.
  {
    char answer[512];
    if (!client->SendAll(BuildFrame(60, 0, 0, BuildLoginData("bench", "pw"))) ||
        client->Receive(answer, sizeof answer, 10000) <= 0) {
      state.SkipWithError("no answer to the login");
      return;
    }
  }
  // The same operation 51 data the engine builds, without the engine's parameter look-ups.
  long accepted = 0, other = 0;
  double wall = 0, cpu = 0, sys = 0, sim = 0;
  char buf[65536];
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const bench::TCpuSeconds c0 = bench::ProcessCpuSeconds();
    const double s0 = SimCpuSeconds();
    TFrameCutter cutter;
    int sent = 0, answered = 0, trn = 0;
    std::string out, frame, body, data;
    while (answered < count) {
      out.clear();
      while (sent - answered < window && sent < count) {
        const TSubmitMessage m = split ? BenchUcs2Message(sent / 2) : BenchMessage(sent);
        std::vector<std::string> fields(op5x::Count);
        fields[op5x::AdC] = m.TargetNumber.substr(1);
        fields[op5x::OAdC] = "bench";
        fields[op5x::NRq] = "0";
        fields[op5x::NT] = "0";
        fields[op5x::RPID] = "0000";
        if (split) {
          TTextOptions options;
          options.Reference = static_cast<std::uint16_t>(sent / 2);
          const TSubmitText text = EncodeSubmitText(m.Msg, options);
          const TSubmitTextPart& p = text.Parts.at(static_cast<std::size_t>(sent % 2));
          fields[op5x::MT] = p.MT;
          fields[op5x::NB] = p.NB;
          fields[op5x::Msg] = p.Msg;
          fields[op5x::XSer] = p.XSer;
        } else {
          fields[op5x::MT] = "3";
          fields[op5x::Msg] = StrToHex(m.Msg);
        }
        out += BuildFrame(51, static_cast<std::uint8_t>(trn), 0, JoinFields(fields));
        trn = (trn + 1) % 100;
        ++sent;
      }
      if (!out.empty() && !client->SendAll(out)) break;
      const int n = client->Receive(buf, sizeof buf, 10000);
      if (n <= 0) break;
      cutter.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
      while (cutter.Next(frame)) {
        if (ValidateFrame(frame, body) != TFrameVerdict::Ok) continue;
        std::uint8_t ot, t;
        bool result;
        ParseFrame(body, ot, t, result, data);
        if (ot != 51 || !result) continue;
        ++answered;
        ++(!data.empty() && data[0] == 'A' ? accepted : other);
      }
    }
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const bench::TCpuSeconds c1 = bench::ProcessCpuSeconds();
    cpu += c1.Total - c0.Total;
    sys += c1.Sys - c0.Sys;
    sim += SimCpuSeconds() - s0;
    if (answered < count) state.SkipWithError("answers missing");
  }
  client->Close();
  Report(state, split ? accepted / 2 : accepted, wall, cpu, sys, sim, window == 100 && !split);
  if (split) ReportParts(state, accepted, wall, cpu);
  state.counters["not_accepted"] = static_cast<double>(other);
}
BENCHMARK(BM_BarePipelinedSocket)
    ->Args({1, 5000, 1})
    ->Args({10, 50000, 1})
    ->Args({100, 100000, 1})
    ->Args({1, 5000, 2})
    ->Args({10, 50000, 2})
    ->Args({100, 100000, 2})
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
  return 0;
}
