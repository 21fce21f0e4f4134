// TClientSocketConnection: the TCP client device. One blocking socket to the SMS centre, and a reader
// thread that raises the arrival event when bytes are waiting; the device operations go straight to
// the socket.
//
// Threads: the main thread opens, closes and sets the address properties; the sending thread calls
// Write; the reader thread delivers arrivals (on itself or, through the main thread's dispatcher, on
// the main thread) and the handler reads on the thread it runs on. The socket's own lock keeps
// ReceiveLength, Read, Write, PurgeInput and Disconnect apart.
//
// States: Closed (no socket, no reader); Open (connected, reader running); Broken (still Active, the
// socket disconnected after a send or receive failure, an end of stream or a reset from the peer, or
// a Disconnect by the owner: Write and Read return 0, InputCount 0, the reader stays quiet). Only a
// close and a new open leave Broken.
//
// Destroy it through TComponent::Free (or its owner): the close runs before any destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "connection/communication_connection.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/tls.h"

namespace tavrel {

class TClientSocketConnection;

// Waits for the socket to become readable (at most kPollIntervalMs at a time, so that a stop request
// is seen) and hands arrivals to the connection's DoRxChar. It never reads data itself.
class TClientSocketThread : public TThread {
public:
  // The longest a stop request or unread bytes wait before the reader looks again.
  static constexpr std::uint32_t kPollIntervalMs = 100;

  explicit TClientSocketThread(TClientSocketConnection* connection);

  TClientSocketConnection* Connection() const { return FConnection; }

  // Terminate, and cut short a pause between reports. The reader ends within kPollIntervalMs; wait
  // for it with WaitFor on the thread that created it.
  void Stop();

protected:
  void Execute() override;

private:
  void Deliver(int Waiting);  // Waiting: the bytes counted as the socket became readable
  void NotifyRxChar();
  void Pause();

  TClientSocketConnection* const FConnection;  // not owned; outlives this thread
  TSimpleEvent FStopEvent;                     // set by Stop() on any thread, waited on by the reader
};

class TClientSocketConnection : public TCommunicationConnection {
public:
  explicit TClientSocketConnection(TComponent* owner) : TCommunicationConnection(owner) {}

  // Guarded: they raise "Connection is active" on an open transport and keep the old value. Host
  // takes precedence over Address, Service over Port (used as a 16-bit number).
  const std::string& Address() const { return FAddress; }
  void SetAddress(const std::string& value);
  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& value);
  int Port() const { return FPort; }
  void SetPort(int value);
  const std::string& Service() const { return FService; }
  void SetService(const std::string& value);
  // A second address, tried when the first cannot be connected to (guarded like the others). An empty
  // address means the first one's host, port 0 the first one's port; both unset: no second try.
  const std::string& AltAddress() const { return FAltAddress; }
  int AltPort() const { return FAltPort; }
  void SetAlternate(const std::string& address, int port);
  // The address of the open connection ("host:port"), empty while closed.
  std::string ConnectedTo() const;

  // TLS on every address (guarded like the others). Each open then runs the handshake right after
  // the TCP connect, bounded by WriteTimeout, and fails with the one-line reason (ETlsError) where it
  // fails; it never goes on in plain text. An empty ServerName means the host being connected to
  // (the second address's own host for the second address). Verify false is logged at each open.
  bool TlsEnabled() const { return FTlsEnabled; }
  const TTlsClientSettings& Tls() const { return FTls; }
  void SetTls(bool enabled, const TTlsClientSettings& settings);

  // The open socket, or null while closed. Its Connected() goes false when the link breaks although
  // the transport stays Active; the owner then closes and reopens.
  TClientSocket* Socket() const { return FSocket.get(); }
  TClientSocketThread* ReaderThread() const { return FReaderThread.get(); }

  // -1 while not active, else the bytes readable now (0 once the link is broken).
  int InputCount() override;
  // Discards every unread byte, one at a time under the socket's lock. Nothing while not active.
  void PurgeInput() override;
  void PurgeOutput() override {}
  // One blocking send / receive. 0 once the link is broken; a failure breaks it and raises
  // ESocketError naming "send" / "recv". A write that has not finished after WriteTimeout (a peer
  // that stopped reading) fails the same way, with the time-out's error.
  int Write(const void* Buffer, int Count) override;
  int Read(void* Buffer, int Count) override;

protected:
  ~TClientSocketConnection() override;

  void DoOpen() override;
  void DoClose() override;

private:
  friend class TClientSocketThread;

  // Bytes taken out of the socket so far by Read and PurgeInput. The reader compares it around a
  // delivery to tell a handler that read from one that left the bytes waiting.
  std::uint64_t BytesTaken() const { return FBytesTaken.load(std::memory_order_acquire); }
  // The handshake's bound when no write time-out is set.
  static constexpr std::uint32_t kTlsHandshakeDefaultMs = 12000;
  // A line on the error channel, to this device's log or else its owner's.
  void LogTls(const std::string& text);
  // The TLS handshake on the socket just connected to host.
  void StartTls(const std::string& host);
  // The first address, then (when set) the second, through open(host, address, service, port).
  void OpenFirstOrSecond(
      const std::function<void(const std::string&, const std::string&, const std::string&, int)>& open);

  // Set only while closed (the main thread), read by DoOpen on the opening thread, like the five below.
  std::string FAddress;
  std::string FHost;
  int FPort = 0;
  std::string FService;
  std::string FAltAddress;
  int FAltPort = 0;
  bool FTlsEnabled = false;  // as FAddress, like FTls
  TTlsClientSettings FTls;
  std::string FConnectedTo;  // set by DoOpen, cleared by DoClose (the opening thread)
  // Created and released by the opening and closing thread (the main thread, or the bulk keeper's as
  // it reconnects) in DoOpen/DoClose; the reader uses the socket only while it runs, which is inside
  // that span. Other threads use it only while the transport is open, under the socket's own lock.
  std::unique_ptr<TClientSocket> FSocket;
  std::unique_ptr<TClientSocketThread> FReaderThread;  // the opening and closing thread only
  std::atomic<std::uint64_t> FBytesTaken{0};           // added to by any reading thread
};

} // namespace tavrel
