// Helpers shared by the thread tests: a thread that runs a given body, and a watchdog that turns a
// deadlock into a failed test program instead of a hung run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/thread.h"

namespace tavrel::test {

constexpr std::uint32_t kGenerousMs = 10000;

class TFnThread : public TThread {
public:
  using TBody = std::function<void(TFnThread&)>;
  explicit TFnThread(TBody body, bool start = true) : FBody(std::move(body)) {
    if (start) Start();
  }
  using TThread::Synchronize;

protected:
  void Execute() override { FBody(*this); }

private:
  TBody FBody;  // set before Start(), read by the thread only
};

// Aborts the program when still armed after `limit`: a wait in the code under test hung.
class TWatchdog {
public:
  explicit TWatchdog(const char* what, std::chrono::seconds limit = std::chrono::seconds(60))
      : FThread([this, what, limit] {
          std::unique_lock<std::mutex> lock(FMutex);
          if (!FCond.wait_for(lock, limit, [this] { return FDone; })) {
            std::fprintf(stderr, "watchdog: '%s' did not finish\n", what);
            std::abort();
          }
        }) {}
  ~TWatchdog() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FDone = true;
    }
    FCond.notify_all();
    FThread.join();
  }

private:
  std::mutex FMutex;              // guards FDone
  std::condition_variable FCond;
  bool FDone = false;             // under FMutex
  std::thread FThread;            // the watchdog itself; joined by the destructor
};

} // namespace tavrel::test
