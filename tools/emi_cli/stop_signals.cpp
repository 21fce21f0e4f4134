#include "tools/emi_cli/stop_signals.h"

#include <csignal>
#include <cstdlib>

#ifdef _WIN32
#include <condition_variable>
#include <mutex>
#else
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace tavrel::cli {

namespace {

std::atomic<bool>* gStop = nullptr;  // set once before the handlers are installed
std::atomic<int> gSignals{0};        // signals seen: the handler's only state

#ifdef _WIN32
// The C runtime runs a console signal's handler on a thread of its own, so it may take a lock.
std::mutex gWakeLock;
std::condition_variable gWake;  // the first stop signal, or a watcher's destructor
#else
// A byte written by the first stop signal (write() is safe in a handler) wakes every watcher. It is
// never read: the pipe stays readable, so a watcher that comes later wakes at once as well (and a
// second signal ends the process, so there is no more to tell).
int gWakeRead = -1, gWakeWrite = -1;  // set once before the handlers are installed
#endif

extern "C" void OnStopSignal(int Signal) {
  if (gSignals.fetch_add(1) >= 1) std::_Exit(128 + Signal);
  gStop->store(true);
#ifdef _WIN32
  std::signal(Signal, OnStopSignal);  // the C runtime resets the handler before calling it
  {
    std::lock_guard<std::mutex> guard(gWakeLock);
  }
  gWake.notify_all();
#else
  const int saved = errno;
  const char byte = 1;
  if (::write(gWakeWrite, &byte, 1) < 0) {
    // The pipe is full of earlier wake-ups: the watcher is awake already.
  }
  errno = saved;
#endif
}

} // namespace

void InstallStopSignals(std::atomic<bool>& Stop) {
  gStop = &Stop;
#ifdef _WIN32
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
#else
  int fds[2];
  if (::pipe(fds) == 0) {
    for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    gWakeRead = fds[0];
    gWakeWrite = fds[1];
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
#endif
}

TStopWatcher::TStopWatcher(std::function<void()> OnStop) : FOnStop(std::move(OnStop)) {
  if (gStop == nullptr) return;
#ifndef _WIN32
  if (gWakeRead < 0) return;
  int fds[2];
  if (::pipe(fds) != 0) return;  // no watching: the run still sees the flag between its waits
  for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  FQuitRead = fds[0];
  FQuitWrite = fds[1];
#endif
  FThread = std::thread([this] { Run(); });
}

TStopWatcher::~TStopWatcher() {
  if (FThread.joinable()) {
    FQuit.store(true);
#ifdef _WIN32
    {
      std::lock_guard<std::mutex> guard(gWakeLock);
    }
    gWake.notify_all();
#else
    const char byte = 0;
    if (::write(FQuitWrite, &byte, 1) < 0) {
      // A fresh pipe has room for a byte.
    }
#endif
    FThread.join();
  }
#ifndef _WIN32
  if (FQuitRead >= 0) ::close(FQuitRead);
  if (FQuitWrite >= 0) ::close(FQuitWrite);
#endif
}

void TStopWatcher::Run() {
#ifdef _WIN32
  {
    std::unique_lock<std::mutex> lock(gWakeLock);
    gWake.wait(lock, [this] { return FQuit.load() || gStop->load(); });
  }
#else
  while (!FQuit.load() && !gStop->load()) {
    pollfd wake[2] = {{gWakeRead, POLLIN, 0}, {FQuitRead, POLLIN, 0}};
    if (::poll(wake, 2, -1) < 0 && errno != EINTR) return;
  }
#endif
  if (!FQuit.load()) FOnStop();
}

} // namespace tavrel::cli
