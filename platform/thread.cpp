#include "platform/thread.h"

#include <exception>
#include <system_error>

#include "platform/dispatcher.h"
#include "platform/exceptions.h"
#include "platform/thread_priority.h"

namespace tavrel {

TThread::TThread() : FMain(TDispatcher::ForCurrentThread()) {}

TThread::~TThread() {
  std::thread running;
  {
    std::lock_guard<std::mutex> lock(FHandleMutex);
    running = std::move(FThread);
  }
  if (!running.joinable()) return;
  // The owner broke the contract and deletes a thread it never waited for. Joining is the least bad
  // answer (std::thread would end the process); Execute() may already be touching destroyed members.
  Terminate();
  running.join();
}

void TThread::Start() {
  if (FStarted.exchange(true)) throw Exception("Thread already started");
  std::lock_guard<std::mutex> lock(FHandleMutex);
  try {
    FThread = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    FStarted.store(false);
    throw Exception(std::string("Cannot create thread: ") + e.what());
  }
}

void TThread::Run() {
  FOsId.store(CurrentOsThreadId());
  // SetPriority() stores before it reads FOsId, we store FOsId before reading: one of us applies it.
  if (const int priority = FPriority.load(); priority >= 0)
    SetOsThreadPriority(FOsId.load(), static_cast<TThreadPriority>(priority));

  try {
    Execute();
  } catch (const std::exception& e) {
    FFatalMessage = e.what();
  } catch (...) {
    FFatalMessage = "Unknown exception in thread";
  }

  // Once FFinished is set the owner may delete us: take what is still needed first.
  const std::shared_ptr<TDispatcher> main = FMain;
  const bool freeSelf = FFreeOnTerminate.load();
  FFinished.SetEvent();
  main->Wake();
  if (freeSelf) {
    {
      std::lock_guard<std::mutex> lock(FHandleMutex);
      FThread.detach();
    }
    delete this;
  }
}

void TThread::WaitFor() {
  if (!FStarted.load()) return;
  {
    std::lock_guard<std::mutex> lock(FHandleMutex);
    if (FThread.get_id() == std::this_thread::get_id()) throw Exception("A thread cannot wait for itself");
  }
  if (FMain->IsCurrentThread())
    FMain->WaitServing([this] { return Finished(); });
  else
    FFinished.WaitFor();
  std::lock_guard<std::mutex> lock(FHandleMutex);
  if (FThread.joinable()) FThread.join();
}

void TThread::SetPriority(TThreadPriority priority) {
  FPriority.store(static_cast<int>(priority));
  const std::uintptr_t osId = FOsId.load();
  if (osId != 0 && !Finished()) SetOsThreadPriority(osId, priority);
}

void TThread::Synchronize(const std::function<void()>& fn) { FMain->Synchronize(fn); }

} // namespace tavrel
