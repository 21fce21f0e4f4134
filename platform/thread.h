// Threads with terminate, wait-for-end, free-on-terminate, priority and the synchronise call.
//
// A thread remembers the dispatcher of the thread that created it: Synchronize() runs calls there, and
// WaitFor() on that thread keeps serving them, so a creator that waits for a thread which is itself
// inside Synchronize() does not deadlock.
//
// Lifetime: create, then Start() (the most-derived constructor or the creator calls it, so Execute()
// never runs on a half-built object). A thread that is not FreeOnTerminate must be stopped and waited
// for by its owner before it is deleted (Terminate, wake it, WaitFor). The destructor of one still
// running can only mark it terminated and join it, after the derived parts are already gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
  // Waits for Execute() to end (at once if never started). On the creator's thread, serves
  // synchronise calls meanwhile. Not from the thread itself.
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
  std::mutex FHandleMutex;              // guards FThread: Start(), WaitFor()'s join, the self-detach
  std::thread FThread;                  // under FHandleMutex; started by Start(), joined once by WaitFor()
  std::atomic<bool> FTerminated{false}; // any thread
  std::atomic<bool> FFreeOnTerminate{false};  // any thread; the thread reads it once Execute() is over
  std::atomic<bool> FStarted{false};    // set by Start()
  TSimpleEvent FFinished;               // set when Execute() has returned
  std::string FFatalMessage;            // written by the thread before FFinished is set
  std::atomic<int> FPriority{-1};       // any thread: the last requested TThreadPriority, -1 none
  std::atomic<std::uintptr_t> FOsId{0}; // the system's id of the running thread (for priority), 0 before
};

} // namespace tavrel
