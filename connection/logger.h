// Logging by channel. A TLogConnection reports lines (its DoFormatLog hook may rewrite them on the
// calling thread); a TLogger sink filters them by channel and writes them one at a time under LogLock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "connection/connection.h"
#include "platform/sync.h"

namespace tavrel {

constexpr std::uint8_t LogChannelTx = 1;     // data written to the peer
constexpr std::uint8_t LogChannelRx = 2;     // data read from the peer
constexpr std::uint8_t LogChannelError = 3;  // receive-side errors, as message texts

using TAcceptChannelEvent = std::function<void(TComponent* Sender, const std::string& aLogName,
                                               std::uint8_t aChannel, bool& aAccept)>;

class TLogger : public TConnection {
public:
  explicit TLogger(TComponent* owner) : TConnection(owner) {}

  bool AutoOpen() const { return FAutoOpen; }
  void SetAutoOpen(bool value);  // guarded: only while closed

  // Consulted for every line, outside LogLock, on the logging thread.
  TAcceptChannelEvent AcceptChannel;

  // Called by TLogConnection::Log on any thread.
  void Log(const std::string& aLogName, std::uint8_t aChannel, const std::string& aText);

protected:
  virtual void WriteLine(const std::string& S) = 0;
  virtual std::string FormatLine(const std::string& aLogName, std::uint8_t aChannel,
                                 const std::string& aText) = 0;
  // After each line, on the logging thread, once LogLock is released: a sink that hands lines to
  // code of its host's does it here, so that no other thread's line waits for that code.
  virtual void AfterLine() {}

private:
  // Serialises open, format, write and restore of one line: any logging thread. Taken after the
  // engine's FLock and the submitter's FWriteLock, never before them; a sink's WriteLine or
  // FormatLine may take one leaf lock of its own. AfterLine runs without it, but under whatever lock
  // the logging thread still holds (the reader's gate and FLock for an acknowledgement).
  TCriticalSection FLogLock;
  std::atomic<bool> FAutoOpen{false};
};

using TFormatLogEvent = std::function<void(TComponent* Sender, std::uint8_t aChannel, std::string& aText)>;

class TLogConnection : public TConnection {
public:
  explicit TLogConnection(TComponent* owner) : TConnection(owner) {}

  // The sink; not owned. Set while nothing logs (before a session); read by any logging thread.
  TLogger* Logger() const { return FLogger.load(std::memory_order_acquire); }
  void SetLogger(TLogger* logger) { FLogger.store(logger, std::memory_order_release); }

  std::string LogName;        // set while nothing logs
  TFormatLogEvent OnFormatLog;  // set while nothing logs; runs on the logging thread, maybe concurrently

  // The one entry point for every line this connection reports. Any thread.
  void Log(std::uint8_t aChannel, const std::string& aText);

protected:
  // Fires OnFormatLog; descendants rewrite the text first and then call this.
  virtual void DoFormatLog(std::uint8_t aChannel, std::string& aText);

private:
  std::atomic<TLogger*> FLogger{nullptr};
};

} // namespace tavrel
