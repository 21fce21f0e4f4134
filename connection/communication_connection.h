// TCommunicationConnection: the abstract byte-stream device under the engine.
//
// Threads: the sending thread calls PurgeOutput/Write (SendString); the device's reader calls
// DoRxChar, on the main thread when ThreadedRxChar is false, on its own thread when true, and the
// handler reads (ReceiveString) on that same thread; the main thread opens and closes.
// The arrival handler and the switch may change while the device is open: each delivery reads both
// afresh, and a delivery sees either the whole old handler or the whole new one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "connection/logger.h"

namespace tavrel {

using TCommRxCharEvent = std::function<void(TComponent* Sender, int Count)>;
using TLinkBrokenEvent = std::function<void(TComponent* Sender)>;

class TCommunicationConnection : public TLogConnection {
public:
  explicit TCommunicationConnection(TComponent* owner) : TLogConnection(owner) {}

  // Bytes readable now without waiting; -1 while not active.
  virtual int InputCount() = 0;
  virtual void PurgeInput() = 0;
  virtual void PurgeOutput() = 0;
  virtual int Write(const void* Buffer, int Count) = 0;
  virtual int Read(void* Buffer, int Count) = 0;

  // Logs S on channel 1, then writes it; returns what Write returned.
  int SendString(const std::string& S);
  // Reads at most Count bytes, logs what was read (also when nothing) on channel 2, returns it.
  std::string ReceiveString(int Count);

  TCommRxCharEvent OnRxChar() const;
  void SetOnRxChar(TCommRxCharEvent handler);
  bool ThreadedRxChar() const { return FThreadedRxChar.load(std::memory_order_acquire); }
  void SetThreadedRxChar(bool value);
  // Sets the handler and the thread it runs on in one step, so that no delivery pairs the old
  // handler with the new thread or the new handler with the old one.
  void SetOnRxChar(TCommRxCharEvent handler, bool threaded);
  // Both as one delivery sees them.
  struct TRxRoute {
    std::shared_ptr<const TCommRxCharEvent> Handler;
    bool Threaded = false;
  };
  TRxRoute RxRoute() const;
  // Told on the device's reader thread when the peer ends or resets the link (the device is then
  // broken until it is closed and opened again). Any thread may set it; setting it waits for no call.
  void SetOnLinkBroken(TLinkBrokenEvent handler);
  // Called by the device's reader when it sees the link end.
  void NotifyLinkBroken();
  // The longest a Write may take, in ms (0: no bound). A write that cannot finish in time breaks the
  // device's link. Any thread; read by the writing thread.
  std::uint32_t WriteTimeout() const { return FWriteTimeout.load(std::memory_order_relaxed); }
  void SetWriteTimeout(std::uint32_t ms) { FWriteTimeout.store(ms, std::memory_order_relaxed); }

protected:
  // Fires OnRxChar with the number of bytes waiting. Called only by the device's reader.
  virtual void DoRxChar(int Count);

private:
  mutable std::mutex FHandlerMutex;  // guards the FOnRxChar pointer (not the call) and FThreadedRxChar's changes
  std::shared_ptr<const TCommRxCharEvent> FOnRxChar;
  std::atomic<bool> FThreadedRxChar{false};  // written under FHandlerMutex, read anywhere
  std::shared_ptr<const TLinkBrokenEvent> FOnLinkBroken;  // the pointer under FHandlerMutex
  // Four times the engine's default RecTimeout. Set by the engine's writers before each write
  // (WriteBytes), read by the writing thread.
  std::atomic<std::uint32_t> FWriteTimeout{12000};
};

} // namespace tavrel
