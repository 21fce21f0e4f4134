// Ctrl-C and SIGTERM for tavrel-cli: the first asks the run to stop (it finishes what is in flight
// and closes its files), the second ends the process at once. Everything submit-file has written is
// already with the operating system then, so ending at once loses no result.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace tavrel::cli {

// Stop must live as long as the process. Installs the handlers once.
void InstallStopSignals(std::atomic<bool>& Stop);

// Runs OnStop once, on a thread of its own, as soon as the first Ctrl-C or SIGTERM comes while it
// lives (at once when one came before; several watchers may live at once, each is told): a run blocked in a wait of the engine (a full window, a rate
// limit, the next part of a long text) is stopped there and then, not when the wait ends. Without
// InstallStopSignals (a run inside a test) it watches nothing. The destructor waits for OnStop when
// it is under way, so what OnStop uses must outlive the watcher.
class TStopWatcher {
public:
  explicit TStopWatcher(std::function<void()> OnStop);
  ~TStopWatcher();
  TStopWatcher(const TStopWatcher&) = delete;
  TStopWatcher& operator=(const TStopWatcher&) = delete;

private:
  void Run();

  std::function<void()> FOnStop;  // called on FThread only
  std::atomic<bool> FQuit{false}; // set by the destructor
  int FQuitRead = -1, FQuitWrite = -1;  // POSIX: the destructor's wake-up pipe, this watcher's own
  std::thread FThread;            // waits for the first stop signal or the destructor
};

} // namespace tavrel::cli
