// TEMILogger: the engine's log sink under the control. It writes nothing anywhere; every line is
// handed to OnLogLine (the control's HandleLogLine, which fires OnLog), converted from the system's
// ANSI code page.
//
// Lines reach OnLogLine one at a time, in the order they were logged, and never under a lock: a host
// may call the control from inside OnLog (a TestConnection during a Submit), and the reader thread,
// logging the answer that call waits for, must not wait for the host's handler. A thread that logs
// while another thread (or an outer OnLogLine on its own) is handing lines over leaves its line in the
// queue and goes on; the thread handing over delivers it when its handler returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "connection/logger.h"

namespace tavrel {

using TLogLineEvent = std::function<void(TComponent* Sender, std::uint8_t aChannel, const std::wstring& aText)>;

class TEMILogger : public TLogger {
public:
  explicit TEMILogger(TComponent* owner) : TLogger(owner) {}

  // Set before the logger is opened; called outside every lock with the logger's owner as Sender.
  TLogLineEvent OnLogLine;

protected:
  void DoOpen() override {}
  void DoClose() override {}
  // The line has already been queued by FormatLine.
  void WriteLine(const std::string&) override {}
  // The log name is not used: the control never names the engine's log.
  std::string FormatLine(const std::string& aLogName, std::uint8_t aChannel, const std::string& aText) override;
  void AfterLine() override;

private:
  // Lines waiting while a handler runs; past this many, further ones are counted and dropped (a host
  // handler that never returns must not cost unbounded memory).
  static constexpr std::size_t kQueueMax = 10000;

  std::mutex FQueueLock;                                  // guards FQueue, FDropped and FDelivering
  std::deque<std::pair<std::uint8_t, std::string>> FQueue;
  std::size_t FDropped = 0;
  bool FDelivering = false;  // a thread is handing lines over (only it takes them from FQueue)
};

} // namespace tavrel
