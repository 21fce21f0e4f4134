// Critical sections and manual-reset events.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tavrel {

constexpr std::uint32_t INFINITE_WAIT = 0xFFFFFFFFu;

// Re-entrant lock. Satisfies Lockable, so std::lock_guard / std::unique_lock work on it.
class TCriticalSection {
public:
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }
  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

private:
  std::recursive_mutex FMutex;
};

using TLock = std::lock_guard<TCriticalSection>;

enum class TWaitResult { wrSignaled, wrTimeout };

// Manual-reset event: stays signalled until reset; every waiter is released.
class TSimpleEvent {
public:
  explicit TSimpleEvent(bool initialState = false) : FSignaled(initialState) {}
  void SetEvent();
  void ResetEvent();
  bool IsSet() const;
  // Waits until signalled or timeoutMs has passed (INFINITE_WAIT: no limit).
  TWaitResult WaitFor(std::uint32_t timeoutMs = INFINITE_WAIT);

private:
  mutable std::mutex FMutex;
  std::condition_variable FCond;
  bool FSignaled;  // under FMutex
};

} // namespace tavrel
