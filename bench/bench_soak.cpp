// Soak: a million deliveries through the engine on one session, with the process's resident memory
// read after the warm-up and at the end (it must stay flat), beside a bare socket client that only
// cuts, validates, parses and acknowledges (the same simulator, the same window).
//
// The SMSC keeps at most kWindow deliveries unacknowledged by the host at a time (it sends the next
// one when the host has taken one), as an SMSC with a window does. The simulator runs in this process
// with a bounded frame record and no log, so its own memory is flat too.
// Goals: nothing lost; resident memory at the end within kGrowthGoalMiB of the start.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "connection/client_socket_connection.h"
#include "emi/emi_client.h"
#include "emi/format.h"
#include "emi/frame_reader.h"
#include "platform/dispatcher.h"
#include "platform/socket.h"
#include "tools/smsc_sim/smsc_simulator.h"

using namespace tavrel;

namespace {

constexpr long kDeliveries = 1000000;
constexpr long kWarmUp = 10000;
constexpr long kWindow = 4;  // below the engine's backlog throttle, so a host that keeps up is never paused
constexpr double kGrowthGoalMiB = 16;
constexpr std::uint32_t kStallMs = 60000;  // no progress for this long: the run has failed

double ResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long kib = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> kib;
      break;
    }
    status.ignore(1 << 16, '\n');
  }
  return static_cast<double>(kib) / 1024.0;
}

TSimConfig SoakSimConfig() {
  TSimConfig config;
  config.Users.push_back({"soak", "pw"});
  // Every delivery arms a resend timer in the simulator until this long after it was sent: short, so
  // that the simulator's own memory stays flat (a host that keeps up acknowledges within milliseconds).
  config.ResendTimeoutMs = 500;
  config.RecordLimit = 1000;
  config.Quiet = true;
  config.QuietIntervalMs = 3600000;
  return config;
}

// Sends deliveries on its own thread, never more than kWindow ahead of what the host has taken.
class TWindowedSender {
public:
  TWindowedSender(TSmscSimulator& sim, long total) : FSim(sim), FTotal(total) {
    FThread = std::thread([this] { Run(); });
  }
  ~TWindowedSender() {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FStop = true;
    }
    FChanged.notify_all();
    FThread.join();
  }
  // The host took one. Any thread.
  void Taken() {
    {
      std::lock_guard<std::mutex> guard(FLock);
      ++FTaken;
    }
    FChanged.notify_all();
  }

private:
  void Run() {
    for (long sent = 0; sent < FTotal; ++sent) {
      {
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait(lock, [&] { return FStop || sent - FTaken < kWindow; });
        if (FStop) return;
      }
      try {
        FSim.SendDeliverSM("soak", "4915112345678", "soak delivery");
      } catch (...) {
        return;  // the client is gone: the run reports what it got
      }
    }
  }

  TSmscSimulator& FSim;
  const long FTotal;
  std::mutex FLock;  // guards FTaken and FStop
  std::condition_variable FChanged;
  long FTaken = 0;
  bool FStop = false;
  std::thread FThread;  // started by the constructor, joined by the destructor
};

void Report(benchmark::State& state, const char* name, long received, double seconds, double startMiB, double endMiB) {
  // Also as a line of its own: a failed run shows no counters.
  std::printf("%s: %ld of %ld deliveries, %.0f/s, resident memory %.1f MiB after %ld, %.1f MiB at the end\n",
              name, received, kDeliveries, seconds > 0 ? received / seconds : 0.0, startMiB,
              kWarmUp, endMiB);
  state.counters["deliveries"] = static_cast<double>(received);
  state.counters["lost"] = static_cast<double>(kDeliveries - received);
  state.counters["per_second"] = seconds > 0 ? static_cast<double>(received) / seconds : 0;
  state.counters["rss_start_MiB"] = startMiB;
  state.counters["rss_end_MiB"] = endMiB;
  state.counters["rss_growth_MiB"] = endMiB - startMiB;
  if (received < kDeliveries) state.SkipWithError("deliveries lost or stalled");
  else if (endMiB - startMiB > kGrowthGoalMiB) state.SkipWithError("resident memory grew");
}

void BM_SoakEngine(benchmark::State& state) {
  for (auto _ : state) {
    const auto main = TDispatcher::ForCurrentThread();
    TSmscSimulator sim(SoakSimConfig());
    sim.Start();
    TOwned<TEMIClient> engine = MakeOwned<TEMIClient>(nullptr);
    auto* transport = new TClientSocketConnection(engine.get());
    transport->SetAddress("127.0.0.1");
    transport->SetPort(sim.Port());
    engine->SetComDevice(transport);
    engine->SetParam("USER", "soak");
    engine->SetParam("PASSWORD", "pw");
    std::atomic<long> received{0};
    TWindowedSender* sender = nullptr;
    engine->OnRxCommand = [&](TComponent*, std::uint8_t ot, std::uint8_t, bool result, const std::string&) {
      if (ot != 52 || result) return;
      ++received;
      sender->Taken();
    };
    engine->Open();
    TWindowedSender windowed(sim, kDeliveries);
    sender = &windowed;

    auto progress = [&](long target) {
      long last = -1;
      while (received.load() < target) {
        const long now = received.load();
        if (now == last) return false;  // nothing arrived for kStallMs
        last = now;
        main->RunUntil([&] { return received.load() >= target || received.load() != now; }, kStallMs);
      }
      return true;
    };
    progress(kWarmUp);
    const double startMiB = ResidentMiB();
    const auto t0 = std::chrono::steady_clock::now();
    progress(kDeliveries);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double endMiB = ResidentMiB();
    Report(state, "engine", received.load(), seconds * kDeliveries / (kDeliveries - kWarmUp), startMiB, endMiB);
    engine->Close();
  }
}
BENCHMARK(BM_SoakEngine)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Baseline: the same window and simulator, a bare socket client with the codec only.
void BM_SoakBareSocket(benchmark::State& state) {
  for (auto _ : state) {
    TSimConfig config = SoakSimConfig();
    config.Users.clear();
    TSmscSimulator sim(config);
    sim.Start();
    auto client = TSocketStream::Connect("127.0.0.1", sim.Port());
    sim.WaitForConnections(1, 10000);
    TWindowedSender sender(sim, kDeliveries);
    TFrameCutter cutter;
    long received = 0;
    double startMiB = 0;
    auto t0 = std::chrono::steady_clock::now();
    char buf[65536];
    std::string frame, body, data;
    while (received < kDeliveries) {
      const int n = client->Receive(buf, sizeof buf, kStallMs);
      if (n <= 0) break;
      cutter.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
      while (cutter.Next(frame)) {
        if (ValidateFrame(frame, body) != TFrameVerdict::Ok) continue;
        std::uint8_t ot, trn;
        bool result;
        ParseFrame(body, ot, trn, result, data);
        if (ot != 52 || result) continue;
        client->SendAll(BuildFrame(52, trn, 1, "A//"));
        sender.Taken();
        if (++received == kWarmUp) {
          startMiB = ResidentMiB();
          t0 = std::chrono::steady_clock::now();
        }
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Report(state, "bare socket", received, seconds * kDeliveries / (kDeliveries - kWarmUp), startMiB, ResidentMiB());
  }
}
BENCHMARK(BM_SoakBareSocket)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
