#include "platform/sync.h"

#include <chrono>

namespace tavrel {

void TSimpleEvent::SetEvent() {
  // Notified under the lock: a waiter that wakes may destroy the event at once (a thread's end signal,
  // an event on a waiter's stack), so nothing may touch it after the lock is released.
  std::lock_guard<std::mutex> lock(FMutex);
  FSignaled = true;
  FCond.notify_all();
}

void TSimpleEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(FMutex);
  FSignaled = false;
}

bool TSimpleEvent::IsSet() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FSignaled;
}

TWaitResult TSimpleEvent::WaitFor(std::uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(FMutex);
  if (timeoutMs == INFINITE_WAIT) {
    FCond.wait(lock, [this] { return FSignaled; });
    return TWaitResult::wrSignaled;
  }
  // steady_clock: a wall-clock change must not stretch or cut the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  return FCond.wait_until(lock, deadline, [this] { return FSignaled; }) ? TWaitResult::wrSignaled
                                                                        : TWaitResult::wrTimeout;
}

} // namespace tavrel
