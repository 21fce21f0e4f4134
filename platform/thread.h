// Threads with terminate, wait-for-end, free-on-terminate, priority and the synchronise call.
//
// A thread remembers the dispatcher of the thread that created it: Synchronize() runs calls there, and
// WaitFor() on that thread keeps serving them, so a creator that waits for a thread which is itself
// inside Synchronize() does not deadlock.
//
// Lifetime: create, then Start() (the most-derived constructor or the creator calls it, so Execute()
// never runs on a half-built object). A thread that is not FreeOnTerminate must be stopped and waited
// for by its owner before it is deleted (Terminate, wake it, WaitFor); the destructor only checks this.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/sync.h"

namespace tavrel {

class TDispatcher;

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TThread {
public:
  TThread();
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Start();
  void Terminate() { FTerminated.store(true, std::memory_order_release); }
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
  bool Finished() const { return FFinished.IsSet(); }
  // Waits for Execute() to end. On the creator's thread, serves synchronise calls meanwhile.
  void WaitFor();

  // When set before the thread ends, the thread deletes itself after Execute(); nobody may wait for
  // it or delete it then.
  void SetFreeOnTerminate(bool value) { FFreeOnTerminate.store(value); }
  // Best effort: a request the system refuses (unprivileged Linux raising priority) is ignored.
  void SetPriority(TThreadPriority priority);

  // The message of an exception that escaped Execute(), or "".
  const std::string& FatalMessage() const { return FFatalMessage; }

  // The dispatcher of the creating thread.
  TDispatcher& MainDispatcher() const { return *FMain; }

protected:
  virtual void Execute() = 0;
  // Runs fn on the creator's thread and waits for it (exceptions come back to the caller).
  void Synchronize(const std::function<void()>& fn);

private:
  void Run();

  std::shared_ptr<TDispatcher> FMain;  // set at creation, read-only afterwards
  std::thread FThread;                  // started by Start(), joined by WaitFor() or the destructor
  std::atomic<bool> FTerminated{false}; // any thread
  std::atomic<bool> FFreeOnTerminate{false};
  std::atomic<bool> FStarted{false};
  TSimpleEvent FFinished;               // set when Execute() has returned
  std::string FFatalMessage;            // written by the thread before FFinished is set
  std::atomic<int> FPendingPriority{-1};
  std::atomic<bool> FHaveNative{false};
  std::atomic<std::uintptr_t> FNative{0};  // native handle once running (for priority)
};

} // namespace tavrel
