// Timed actions of the simulator (delayed answers, notifications, resends, keepalives) on one thread,
// in the order they fall due; actions due at the same moment run in the order they were scheduled.
// The thread sleeps on a condition variable until the earliest action is due or a new one arrives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace tavrel {

class TSimScheduler {
public:
  TSimScheduler() = default;
  ~TSimScheduler() { Stop(); }
  TSimScheduler(const TSimScheduler&) = delete;
  TSimScheduler& operator=(const TSimScheduler&) = delete;

  void Start();
  // Ends the thread after the action it is running; actions not yet run are dropped. Not from an
  // action.
  void Stop();
  // Runs Action DelayMs from now; ignored when the scheduler is not running. Any thread, actions too.
  // An exception leaving an action is dropped.
  void At(std::uint32_t DelayMs, std::function<void()> Action);
  using TClock = std::chrono::steady_clock;
  // Runs Action at Due (at once when Due has passed); otherwise as At.
  void AtTime(TClock::time_point Due, std::function<void()> Action);

private:
  using TKey = std::pair<TClock::time_point, std::uint64_t>;  // due time, then scheduling order

  void Run();

  std::mutex FLock;                   // guards FQueue, FNextSeq, FRunning
  std::condition_variable FChanged;   // a new action, or Stop
  std::map<TKey, std::function<void()>> FQueue;
  std::uint64_t FNextSeq = 0;
  bool FRunning = false;
  std::thread FThread;                // started by Start, joined by Stop (on the owner's thread)
};

} // namespace tavrel
