// TEMILogger: the engine's log sink under the control. It writes nothing anywhere; every line is
// handed to OnLogLine (the control's HandleLogLine, which fires OnLog), converted from the system's
// ANSI code page.
//
// Lines reach OnLogLine one at a time, in the order they were logged, and never under an engine lock.
// A line logged on another thread than the logger's own (the control's) is only queued there: the
// reader logs each acknowledgement under the engine's lock, and a host's handler that waited for the
// control's thread (SendMessage, a cross-apartment call, Synchronize) while that thread waits for the
// lock would hang both. The logger's delivery thread hands those lines over instead. A line logged on
// the own thread is handed over there and then, so that a host may call the control from inside OnLog
// (a TestConnection during a Submit); the engine's close, which logs under its lock, says so first
// (HandOverOwnLines) and its lines go to the delivery thread too. A thread that logs while another
// is handing lines over (or from inside OnLogLine) leaves its line in the queue and goes on; the
// thread handing over delivers it when its handler returns.
//
// Threads: made on the control's thread; Log from any thread; OnLogLine on the own thread or on the
// delivery thread, which the destructor stops and joins (it drops the lines still queued). Free the
// logger only where OnLogLine can no longer reach code that waits for the freeing thread (the control
// closes its callback gate first), and never from inside OnLogLine.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "connection/logger.h"

namespace tavrel {

using TLogLineEvent = std::function<void(TComponent* Sender, std::uint8_t aChannel, const std::wstring& aText)>;

class TEMILogger : public TLogger {
public:
  explicit TEMILogger(TComponent* owner);
  ~TEMILogger() override;

  // Set before the logger is opened; called outside every lock with the logger's owner as Sender.
  TLogLineEvent OnLogLine;

  // True from the engine's BeforeClose to its AfterClose: the close logs under the engine's lock, so
  // the own thread's lines go to the delivery thread meanwhile.
  void HandOverOwnLines(bool value) { FHandOverOwnLines.store(value); }

protected:
  void DoOpen() override {}
  void DoClose() override {}
  // The line has already been queued by FormatLine.
  void WriteLine(const std::string&) override {}
  // The log name is not used: the control never names the engine's log.
  std::string FormatLine(const std::string& aLogName, std::uint8_t aChannel, const std::string& aText) override;
  void AfterLine() override;

private:
  void DeliveryRun();    // the delivery thread's loop
  void DeliverQueued();  // hands lines over until none waits; the caller has set FDelivering

  // Lines waiting for a handler or for the delivery thread; past this many, further ones are counted
  // and dropped (a host handler that never returns must not cost unbounded memory).
  static constexpr std::size_t kQueueMax = 10000;

  const std::thread::id FOwnThread;  // the thread that made the logger (the control's); set once
  std::atomic<bool> FHandOverOwnLines{false};  // set and cleared by the closing thread, read by logging threads

  // Guards FQueue, FDropped, FDelivering and FStopping: every logging thread (FormatLine under the
  // logger's LogLock, then AfterLine), the delivery thread and the destructor. A leaf: no handler runs
  // under it.
  std::mutex FQueueLock;
  // With FQueueLock: a line was queued, or the logger is going. The delivery thread waits on it.
  std::condition_variable FQueued;
  std::deque<std::pair<std::uint8_t, std::string>> FQueue;
  std::size_t FDropped = 0;
  bool FDelivering = false;  // a thread is handing lines over (only it takes them from FQueue)
  bool FStopping = false;    // set by the destructor: the delivery thread ends
  std::thread FDeliveryThread;  // started by the constructor, joined by the destructor
};

} // namespace tavrel
