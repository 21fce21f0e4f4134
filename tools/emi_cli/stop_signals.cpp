#include "tools/emi_cli/stop_signals.h"

#include <csignal>
#include <cstdlib>

namespace tavrel::cli {

namespace {

std::atomic<bool>* gStop = nullptr;  // set once before the handlers are installed
std::atomic<int> gSignals{0};        // signals seen: the handler's only state

extern "C" void OnStopSignal(int Signal) {
  if (gSignals.fetch_add(1) >= 1) std::_Exit(128 + Signal);
  gStop->store(true);
#ifdef _WIN32
  std::signal(Signal, OnStopSignal);  // the C runtime resets the handler before calling it
#endif
}

} // namespace

void InstallStopSignals(std::atomic<bool>& Stop) {
  gStop = &Stop;
#ifdef _WIN32
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
#else
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
#endif
}

} // namespace tavrel::cli
