#include "platform/dispatcher.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/exceptions.h"
#include "platform/sync.h"

#ifdef _WIN32
#include "platform/win32/dispatcher_window.h"
#else
namespace tavrel {
// Outside Windows nothing but the platform loop serves a dispatcher: there is no window.
class TDispatcherWindow {};
} // namespace tavrel
#endif

namespace tavrel {

using Clock = std::chrono::steady_clock;

// One synchronise call. The caller keeps its function alive: it waits until Done is set.
struct TDispatcher::TRequest {
  explicit TRequest(const std::function<void()>& fn) : Fn(fn) {}
  const std::function<void()>& Fn;
  std::exception_ptr Error;  // written by the owning thread before Done is set, read by the caller after
  TSimpleEvent Done;
};

std::shared_ptr<TDispatcher> TDispatcher::ForCurrentThread() {
  // Destroyed when the thread ends; threads and timers created here hold their own references.
  thread_local std::shared_ptr<TDispatcher> current;
  if (!current) current.reset(new TDispatcher());
  return current;
}

TDispatcher::TDispatcher() : FThreadId(std::this_thread::get_id()) {
#ifdef _WIN32
  FWindow = std::make_unique<TDispatcherWindow>(*this);
#endif
}

TDispatcher::~TDispatcher() = default;

std::uint64_t TDispatcher::WakeCount() {
  std::lock_guard<std::mutex> lock(FMutex);
  return FWakeCount;
}

void TDispatcher::Wake() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    ++FWakeCount;
  }
  FCond.notify_all();
#ifdef _WIN32
  FWindow->PostWake();
#endif
}

void TDispatcher::Synchronize(const std::function<void()>& fn) {
  if (IsCurrentThread()) {
    fn();
    return;
  }
  auto request = std::make_shared<TRequest>(fn);
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FQueue.push_back(request);
  }
  Wake();
  request->Done.WaitFor();
  // Taken out so the exception is released on this thread, the last one to use it.
  if (std::exception_ptr error = std::exchange(request->Error, nullptr)) std::rethrow_exception(error);
}

bool TDispatcher::ServeCalls() {
  // Only the calls queued on entry: a caller that queues again at once must not keep the owning thread
  // here for good. One at a time, because a call may wait for a thread (WaitFor) whose own call is
  // still queued, and the nested wait has to find it.
  std::size_t budget;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    budget = FQueue.size();
  }
  bool ran = false;
  for (; budget > 0; --budget) {
    std::shared_ptr<TRequest> request;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (FQueue.empty()) break;
      request = std::move(FQueue.front());
      FQueue.pop_front();
    }
    try {
      request->Fn();
    } catch (...) {
      request->Error = std::current_exception();
    }
    request->Done.SetEvent();
    ran = true;
  }
  return ran;
}

void TDispatcher::WaitServing(const std::function<bool()>& done) {
  if (!IsCurrentThread()) throw Exception("WaitServing called outside the dispatcher's thread");
  for (;;) {
#ifndef _WIN32
    // Taken before done() is asked, so a Wake() that follows a change of done() is never missed.
    const std::uint64_t seen = WakeCount();
#endif
    ServeCalls();
    if (done()) return;
#ifdef _WIN32
    // Every Wake() sets the window's auto-reset event: one that came since done() was asked leaves it
    // set, and the loop looks again.
    FWindow->WaitForWake();
#else
    std::unique_lock<std::mutex> lock(FMutex);
    FCond.wait(lock, [&] { return !FQueue.empty() || FWakeCount != seen; });
#endif
  }
}

bool TDispatcher::ProcessMessages() {
#ifdef _WIN32
  // Our window serves calls and ticks as its messages come by; the direct call covers calls queued
  // while the wake-up message was already pending.
  bool ran = TDispatcherWindow::PumpMessages();
  ran = ServeCalls() || ran;
  return ran;
#else
  bool ran = ServeCalls();
  ran = FireDueTimers() || ran;
  return ran;
#endif
}

void TDispatcher::ServeOnce(std::uint64_t seenWake, TTimePoint deadline) {
  if (ProcessMessages()) return;
#ifdef _WIN32
  // Wake() posts a message, so waiting for input covers calls, wake-ups, ticks and host messages.
  (void)seenWake;
  std::uint32_t waitMs = INFINITE_WAIT;
  if (deadline != TTimePoint::max()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    waitMs = static_cast<std::uint32_t>(std::clamp<long long>(left, 0, INFINITE_WAIT - 1));
  }
  TDispatcherWindow::WaitForInput(waitMs);
#else
  {
    const TTimePoint until = std::min(deadline, NextTimerDue());
    std::unique_lock<std::mutex> lock(FMutex);
    const auto ready = [&] { return !FQueue.empty() || FWakeCount != seenWake; };
    if (until == TTimePoint::max())
      FCond.wait(lock, ready);
    else
      FCond.wait_until(lock, until, ready);
  }
#endif
  ProcessMessages();
}

void TDispatcher::HandleMessage(std::uint32_t maxWaitMs) {
  const TTimePoint deadline =
      maxWaitMs == INFINITE_WAIT ? TTimePoint::max() : Clock::now() + std::chrono::milliseconds(maxWaitMs);
  ServeOnce(WakeCount(), deadline);
}

bool TDispatcher::RunUntil(const std::function<bool()>& pred, std::uint32_t timeoutMs) {
  const TTimePoint deadline =
      timeoutMs == INFINITE_WAIT ? TTimePoint::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const std::uint64_t seen = WakeCount();
    if (pred()) return true;
    if (Clock::now() >= deadline) return false;
    ServeOnce(seen, deadline);
  }
}

TDispatcher::TTimerId TDispatcher::AddTimer(std::uint32_t intervalMs, std::function<void()> onTick) {
  intervalMs = std::max<std::uint32_t>(intervalMs, 1);
  const TTimerId id = FNextTimerId++;
  FTimers.push_back({id, intervalMs, Clock::now() + std::chrono::milliseconds(intervalMs),
                     std::make_shared<std::function<void()>>(std::move(onTick))});
#ifdef _WIN32
  try {
    FWindow->StartTimer(id, intervalMs);
  } catch (...) {
    FTimers.pop_back();
    throw;
  }
#endif
  return id;
}

void TDispatcher::RemoveTimer(TTimerId id) {
  const auto it = std::find_if(FTimers.begin(), FTimers.end(), [id](const TTimerEntry& t) { return t.Id == id; });
  if (it == FTimers.end()) return;
#ifdef _WIN32
  FWindow->StopTimer(id);
#endif
  FTimers.erase(it);
}

TDispatcher::TTimerEntry* TDispatcher::FindTimer(TTimerId id) {
  for (auto& timer : FTimers)
    if (timer.Id == id) return &timer;
  return nullptr;
}

void TDispatcher::FireTimer(TTimerId id) {
  TTimerEntry* timer = FindTimer(id);
  if (!timer) return;
  // Held here: the handler may remove its own timer (or free the component that made it).
  const std::shared_ptr<std::function<void()>> onTick = timer->OnTick;
  try {
    (*onTick)();
  } catch (...) {
  }
}

bool TDispatcher::FireDueTimers() {
  if (FTimers.empty()) return false;
  const TTimePoint now = Clock::now();
  std::vector<TTimerId> due;
  for (auto& timer : FTimers) {
    if (timer.Due > now) continue;
    // From now, not from the missed due time: a loop that was busy gets one tick, not a burst.
    timer.Due = now + std::chrono::milliseconds(timer.IntervalMs);
    due.push_back(timer.Id);
  }
  // By id: a handler may add or remove timers, which moves the entries.
  for (const TTimerId id : due) FireTimer(id);
  return !due.empty();
}

TDispatcher::TTimePoint TDispatcher::NextTimerDue() const {
  TTimePoint next = TTimePoint::max();
  for (const auto& timer : FTimers) next = std::min(next, timer.Due);
  return next;
}

} // namespace tavrel
