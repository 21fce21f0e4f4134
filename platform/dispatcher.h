// The main-thread side of the synchronise call, and the loop that serves it.
//
// A dispatcher belongs to one thread: the thread that created the components it serves (the "main
// thread" of a control or of a console program). Other threads hand it calls with Synchronize() and
// wait until the owning thread has run them. The owning thread serves those calls, and the ticks of
// the timers created on it:
//   * on Windows, from any ordinary Win32 message loop of that thread (a message-only window receives
//     a wake-up message and WM_TIMER), so GUI and script hosts need to do nothing special;
//   * everywhere, from ProcessMessages()/HandleMessage()/RunUntil() (a console loop; on Windows these
//     pump the thread's Win32 messages);
//   * everywhere, while the owning thread waits for a thread to end (TThread::WaitFor).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrel {

class TDispatcherWindow;  // Windows only: the message-only window of the owning thread

class TDispatcher {
public:
  // The dispatcher of the calling thread, created on first use; it lives until that thread ends.
  static std::shared_ptr<TDispatcher> ForCurrentThread();

  ~TDispatcher();
  TDispatcher(const TDispatcher&) = delete;
  TDispatcher& operator=(const TDispatcher&) = delete;

  bool IsCurrentThread() const { return std::this_thread::get_id() == FThreadId; }

  // Runs fn on the owning thread and waits until it has run. On the owning thread, runs it at once.
  // An exception thrown by fn is re-thrown to the caller.
  void Synchronize(const std::function<void()>& fn);

  // Serves every queued call and due timer without waiting. Owning thread only. True if it ran any.
  bool ProcessMessages();
  // Waits at most maxWaitMs for a call, a timer or (on Windows) a Win32 message, and serves it.
  void HandleMessage(std::uint32_t maxWaitMs);
  // Serves calls and timers until pred() holds or timeoutMs has passed; returns pred(). pred() is
  // checked after every call and tick; a change made elsewhere needs a Wake() to be noticed at once.
  bool RunUntil(const std::function<bool()>& pred, std::uint32_t timeoutMs);

  // Waits on the owning thread until done() holds, serving synchronise calls (not timers, not other
  // Win32 messages) meanwhile. Someone must call Wake() when done() may have become true. On Windows
  // it also lets through what other threads SendMessage() to this thread's windows, as their senders
  // are blocked until it is handled.
  void WaitServing(const std::function<bool()>& done);
  // Wakes WaitServing and HandleMessage so they re-check their conditions. Any thread.
  void Wake();

  // Timers tick on the owning thread. Add/Remove/SetInterval on the owning thread only.
  using TTimerId = unsigned;
  TTimerId AddTimer(std::uint32_t intervalMs, std::function<void()> onTick);
  void RemoveTimer(TTimerId id);

  // Serves queued calls; called by the Windows message-only window too. Owning thread only.
  bool ServeCalls();
  // Fires the timer (from WM_TIMER on Windows). Owning thread only. An exception thrown by a tick
  // handler is dropped: nobody up the stack (a host's message loop) could handle it.
  void FireTimer(TTimerId id);

private:
  TDispatcher();
  struct TRequest;
  struct TTimerEntry {
    TTimerId Id;
    std::uint32_t IntervalMs;
    std::chrono::steady_clock::time_point Due;  // used by the portable loop only
    std::shared_ptr<std::function<void()>> OnTick;
  };
  using TTimePoint = std::chrono::steady_clock::time_point;
  std::uint64_t WakeCount();
  // One round of HandleMessage: serve what is ready, else wait until deadline for work that came
  // after seenWake, then serve it.
  void ServeOnce(std::uint64_t seenWake, TTimePoint deadline);
  bool FireDueTimers();
  TTimePoint NextTimerDue() const;
  TTimerEntry* FindTimer(TTimerId id);

  const std::thread::id FThreadId;
  std::mutex FMutex;                  // guards FQueue and FWakeCount
  std::condition_variable FCond;      // signalled by Synchronize() and Wake(); only the owner waits
  std::deque<std::shared_ptr<TRequest>> FQueue;  // under FMutex
  std::uint64_t FWakeCount = 0;       // under FMutex; bumped by Wake()
  std::vector<TTimerEntry> FTimers;   // owning thread only
  TTimerId FNextTimerId = 1;          // owning thread only; ids are never reused
  // Windows only: set by the constructor, reset by the destructor; Wake() posts through it from any
  // thread in between (its posting is thread-safe), everything else is owning-thread only.
  std::unique_ptr<TDispatcherWindow> FWindow;
};

} // namespace tavrel
