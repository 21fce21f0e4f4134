// TBulkSessionKeeper: keeps the session of a windowed submitter (a campaign) alive and rebuilds it.
//
// While the link has carried nothing for the keepalive interval it tests it with the engine's
// keepalive (the control's session keeper does the same); a test without answer counts as a lost
// link. After a lost link the submitter holds every new message back (the ones written on the lost
// link have ended Unknown and are never written again by themselves), and the keeper opens the
// engine again (a new connection and login): the first attempt at once, then after pauses that
// double from FirstPauseMs (one second) up to the reconnect pause. A session it opened that the
// SMSC ends within ShortSessionMs (a minute) of its login is a failed attempt too, so an SMSC that
// accepts each login and drops the link at once sees the same growing pauses; a session that lasts
// clears the count (reconnect_backoff.h). When MaxAttempts attempts in a row fail it gives up:
// the held messages end NotSent naming the last error, GaveUp() and Failure() say so. A reconnect
// pause of 0 means no reconnecting: the first lost link gives up at once.
//
// Stop (also the destructor) ends every wait of the keeper at once; an open already under way
// finishes first (it is bounded by the connect and answer time-outs). StopRequested, when set, is
// looked at every 200 ms while the keeper waits (a stop flag set by a signal handler).
//
// Threads: the keeper's own thread tests the link and reopens the engine; the host's thread keeps
// submitting meanwhile, and its waits in the submitter serve the engine's main thread, so the host
// gets its deliveries during a reconnect too. The keeper never calls the submitter or the engine
// while it holds FLock; the submitter tells it of a loss under the submitter's lock (Lock order: the
// submitter's, then FLock, a leaf; on the reader thread the engine's gate and listener lock come
// first: docs/engine.md).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "emi/reconnect_backoff.h"

namespace tavrel {

class TEMIClient;
class TWindowedSubmitter;

struct TBulkSessionOptions {
  std::uint32_t KeepAliveIntervalMs = 300000;  // idle time before a keepalive test; 0: none
  std::uint32_t ReconnectPauseMs = 60000;      // the longest pause between opens; 0: no reconnecting
  std::uint32_t FirstPauseMs = 1000;           // the pause after the first failed open, doubled after each
  int MaxAttempts = 10;                        // failed attempts in a row before giving up
  std::uint32_t ShortSessionMs = kShortSessionMs;  // a reopened session ending sooner is a failed attempt
  std::function<bool()> StopRequested;         // polled while waiting; null: only Stop() ends waits

  // From the engine's parameters: SMT_KEEPALIVE_INTERVAL s (300), RECONNECT_TIMEOUT s (60).
  static TBulkSessionOptions FromParams(const TEMIClient& Engine);
};

class TBulkSessionKeeper {
public:
  // The engine and the submitter must outlive the keeper; the engine's session is open.
  TBulkSessionKeeper(TEMIClient& Engine, TWindowedSubmitter& Submitter, TBulkSessionOptions Options);
  ~TBulkSessionKeeper();  // Stop()
  TBulkSessionKeeper(const TBulkSessionKeeper&) = delete;
  TBulkSessionKeeper& operator=(const TBulkSessionKeeper&) = delete;

  // Ends the keeper's waits and its thread; messages still held back end NotSent. Any thread but
  // the keeper's; twice is harmless.
  void Stop();

  bool GaveUp() const;
  std::string Failure() const;   // why it gave up; empty otherwise
  int Reconnects() const;        // sessions opened again so far

private:
  using TClock = std::chrono::steady_clock;

  void Run();
  void Relink();
  // Waits until Until, a loss, or a stop; polls StopRequested meanwhile. Under Lock.
  void Wait(std::unique_lock<std::mutex>& Lock, TClock::time_point Until, bool UntilLost);
  bool StopNow(std::unique_lock<std::mutex>& Lock);
  void Note(const std::string& Line);

  TEMIClient& FEngine;
  TWindowedSubmitter& FSubmitter;
  const TBulkSessionOptions FOptions;
  TReconnectBackoff FBackoff;  // the keeper's thread only (the constructor before it starts)

  mutable std::mutex FLock;            // guards everything below up to FThread
  std::condition_variable FWake;       // a loss, or Stop
  bool FLost = false;                  // the submitter's link was lost, not yet reopened
  bool FStop = false;
  bool FGaveUp = false;
  std::string FFailure;
  int FReconnects = 0;

  std::thread FThread;  // started by the constructor, joined by Stop
};

} // namespace tavrel
