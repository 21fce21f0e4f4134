/*
 * Runs queued actions on one thread, ordered by due time and then sequence number. At and AtTime
 * queue and wake; Run sleeps, takes the earliest action and calls it.
 */
#include "tools/smsc_sim/sim_scheduler.h"

namespace tavrel {

void TSimScheduler::Start() {
  std::lock_guard<std::mutex> Guard(FLock);
  if (FRunning) return;
  FRunning = true;
  FThread = std::thread([this] { Run(); });
}

void TSimScheduler::Stop() {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FRunning = false;
    // Cleared under the lock that AtTime takes to test FRunning, so nothing is queued afterwards.
    FQueue.clear();
  }
  FChanged.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TSimScheduler::At(std::uint32_t DelayMs, std::function<void()> Action) {
  AtTime(TClock::now() + std::chrono::milliseconds(DelayMs), std::move(Action));
}

void TSimScheduler::AtTime(TClock::time_point Due, std::function<void()> Action) {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    if (!FRunning) return;
    FQueue.emplace(TKey{Due, FNextSeq++}, std::move(Action));
  }
  FChanged.notify_all();
}

void TSimScheduler::Run() {
  std::unique_lock<std::mutex> Guard(FLock);
  while (FRunning) {
    if (FQueue.empty()) {
      FChanged.wait(Guard);
      continue;
    }
    const auto Due = FQueue.begin()->first.first;
    if (TClock::now() < Due) {
      // Loops back after waking, since a new action may be due earlier.
      FChanged.wait_until(Guard, Due);
      continue;
    }
    auto Action = std::move(FQueue.begin()->second);
    FQueue.erase(FQueue.begin());
    // Unlocked so that the action can schedule others through At without deadlock.
    Guard.unlock();
    try {
      Action();
    } catch (...) {
    }
    Action = nullptr;  // what it captured goes away outside the lock
    Guard.lock();
  }
}

} // namespace tavrel
