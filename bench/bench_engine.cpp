// End-to-end engine benchmarks against the SMSC simulator on loopback, each beside its baseline:
//  - submit round trip, p50/p99, against the floor the protocol design fixes (the SMSC's answer time
//    plus the 200 ms pause every command takes after its answer);
//  - incoming deliveries per second, acknowledged and handed to OnRxCommand by a host that consumes
//    them at once, against a bare socket client that only acknowledges; both count what arrived. The
//    SMSC sends each burst on a thread of its own, as a peer does, while the host's loop takes them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "connection/client_socket_connection.h"
#include "emi/emi_client.h"
#include "emi/format.h"
#include "emi/frame_reader.h"
#include "platform/dispatcher.h"
#include "platform/socket.h"
#include "tools/smsc_sim/smsc_simulator.h"

using namespace tavrel;

namespace {

constexpr double kAfterAnswerPauseMs = 200;
constexpr double kGoalShareOfBare = 0.5;  // incoming: the engine's rate against the bare client's
double gEngineIncomingPerSecond = 0;      // the engine's incoming rate, for the bare run beside it

struct TSession {
  std::shared_ptr<TDispatcher> Main = TDispatcher::ForCurrentThread();
  std::unique_ptr<TSmscSimulator> Sim;
  TOwned<TEMIClient> Engine;
  std::atomic<long> Received{0};

  TSession() {
    TSimConfig config;
    config.Users.push_back({"bench", "pw"});
    config.ResendTimeoutMs = 60000;
    Sim = std::make_unique<TSmscSimulator>(config);
    Sim->Start();
    Engine = MakeOwned<TEMIClient>(nullptr);
    auto* transport = new TClientSocketConnection(Engine.get());
    transport->SetAddress("127.0.0.1");
    transport->SetPort(Sim->Port());
    Engine->SetComDevice(transport);
    Engine->SetParam("USER", "bench");
    Engine->SetParam("PASSWORD", "pw");
    Engine->OnRxCommand = [this](TComponent*, std::uint8_t ot, std::uint8_t, bool result, const std::string&) {
      if (ot == 52 && !result) ++Received;
    };
    Engine->Open();
  }
  ~TSession() {
    Engine.reset();
    Sim->Stop();
  }
};

// The SMSC's side of a burst: sends the deliveries asked for on its own thread, so that the host's
// thread is free to take them as they come.
class TBurstSender {
public:
  explicit TBurstSender(TSmscSimulator& sim) : FSim(sim), FThread([this] { Run(); }) {}
  ~TBurstSender() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FStop = true;
    }
    FChanged.notify_all();
    FThread.join();
  }
  void Send(int count) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FPending += count;
    }
    FChanged.notify_all();
  }

private:
  void Run() {
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
      FChanged.wait(lock, [this] { return FStop || FPending > 0; });
      if (FStop) return;
      const int count = FPending;
      FPending = 0;
      lock.unlock();
      for (int i = 0; i < count; ++i) FSim.SendDeliverSM("bench", "4915112345678", "incoming");
      lock.lock();
    }
  }

  TSmscSimulator& FSim;
  std::mutex FLock;                  // guards FPending, FStop
  std::condition_variable FChanged;  // with FLock: more to send, or stop
  int FPending = 0;
  bool FStop = false;
  std::thread FThread;  // the sender; started by the constructor, joined by the destructor
};

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

void BM_SubmitRoundTrip(benchmark::State& state) {
  TSession s;
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(s.Engine->Submit("4915199999999", "", "bench", false, 255, 0, 0, 0, 0));
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  const double floor = kAfterAnswerPauseMs;  // the simulator answers at once
  state.counters["p50_ms"] = Percentile(ms, 0.5);
  state.counters["p99_ms"] = Percentile(ms, 0.99);
  state.counters["floor_ms"] = floor;
  state.counters["p50_over_floor_ms"] = Percentile(ms, 0.5) - floor;
}
BENCHMARK(BM_SubmitRoundTrip)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The simulator sends a burst of deliveries; the engine acknowledges each on its reader thread and
// the host's loop takes them from the backlog as fast as they come.
void BM_IncomingDeliveries(benchmark::State& state) {
  const int burst = static_cast<int>(state.range(0));
  TSession s;
  long sent = 0;
  TBurstSender sender(*s.Sim);
  double wall = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const long target = s.Received.load() + burst;
    sender.Send(burst);
    sent += burst;
    if (!s.Main->RunUntil([&] { return s.Received.load() >= target; }, 120000)) {
      state.SkipWithError("deliveries lost");
      break;
    }
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["sent"] = static_cast<double>(sent);
  state.counters["received"] = static_cast<double>(s.Received.load());
  state.counters["lost"] = static_cast<double>(sent - s.Received.load());
  state.SetItemsProcessed(s.Received.load());
  if (wall > 0) gEngineIncomingPerSecond = s.Received.load() / wall;
}
BENCHMARK(BM_IncomingDeliveries)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// Baseline: a bare socket client that cuts frames and acknowledges each 52, with no engine; the
// acknowledgements of one read leave in one write, as the engine's do.
void BM_IncomingDeliveriesBareSocket(benchmark::State& state) {
  const int burst = static_cast<int>(state.range(0));
  TSimConfig config;
  config.ResendTimeoutMs = 60000;
  TSmscSimulator sim(config);
  sim.Start();
  auto client = TSocketStream::Connect("127.0.0.1", sim.Port());
  sim.WaitForConnections(1, 10000);
  TFrameCutter cutter;
  long received = 0, sent = 0;
  char buf[65536];
  TBurstSender sender(sim);
  double wall = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const long target = received + burst;
    sender.Send(burst);
    sent += burst;
    while (received < target) {
      const int n = client->Receive(buf, sizeof buf, 10000);
      if (n <= 0) break;
      cutter.Feed(std::string_view(buf, n));
      std::string frame, body, acks;
      while (cutter.Next(frame)) {
        if (ValidateFrame(frame, body) != TFrameVerdict::Ok) continue;
        std::uint8_t ot, trn;
        bool result;
        std::string data;
        ParseFrame(body, ot, trn, result, data);
        if (ot == 52 && !result) {
          acks += BuildFrame(52, trn, 1, "A//");
          ++received;
        }
      }
      if (!acks.empty()) client->SendAll(acks);
    }
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["sent"] = static_cast<double>(sent);
  state.counters["received"] = static_cast<double>(received);
  state.counters["lost"] = static_cast<double>(sent - received);
  state.SetItemsProcessed(received);
  if (gEngineIncomingPerSecond > 0 && wall > 0 && received > 0) {
    const double share = gEngineIncomingPerSecond / (received / wall);
    state.counters["engine_share_of_bare"] = share;
    state.counters["goal_met"] = share >= kGoalShareOfBare ? 1 : 0;
  }
  sim.Stop();
}
BENCHMARK(BM_IncomingDeliveriesBareSocket)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

BENCHMARK_MAIN();
