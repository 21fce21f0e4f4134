// Blocking TCP sockets over BSD sockets or Winsock, behind one interface. Errors are ESocketError with
// the text "Windows socket error: %s (%d), on API '%s'" (the system's own text and code for the error,
// and the failing call), so callers read the same message on every platform.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/sync.h"

namespace tavrel {

using TSocketHandle = std::intptr_t;
constexpr TSocketHandle INVALID_SOCKET_HANDLE = -1;

// Keeps the system's socket library started while alive (WSAStartup/WSACleanup on Windows).
class TSocketLibrary {
public:
  TSocketLibrary();  // raises ESocketError naming "WSAStartup"
  ~TSocketLibrary();
  TSocketLibrary(const TSocketLibrary&) = delete;
  TSocketLibrary& operator=(const TSocketLibrary&) = delete;
};

// The text of a socket error code, as the system gives it.
std::string SocketErrorText(int code);
// Raises ESocketError "Windows socket error: <text> (<code>), on API '<api>'".
[[noreturn]] void RaiseSocketError(int code, const char* api);

// A blocking TCP client socket. Its own re-entrant lock serialises ReceiveLength, ReceiveBuf, SendBuf
// and Disconnect; Lock()/Unlock() let a caller hold it across several of them.
class TClientSocket {
public:
  TClientSocket();   // starts the socket library; no handle yet; Connected() false
  ~TClientSocket();  // disconnects if still connected
  TClientSocket(const TClientSocket&) = delete;
  TClientSocket& operator=(const TClientSocket&) = delete;

  // Connects, blocking: host (resolved by name; 0.0.0.0 when not found) takes precedence over address
  // (dotted decimal); service (looked up for "tcp"; port 0 when not found) over port. Raises
  // ESocketError ("No address specified", "Socket already open", or the socket error naming the
  // failing call, "connect" for a refused or unreachable peer) after closing the handle.
  void Open(const std::string& host, const std::string& address, const std::string& service,
            std::uint16_t port);

  bool Connected() const;
  TSocketHandle Handle() const;

  // Bytes readable now; 0 when not connected. Never raises.
  int ReceiveLength();
  // One recv/send. 0 when not connected. On an error: disconnect, then raise naming "recv"/"send".
  int ReceiveBuf(void* buffer, int count);
  int SendBuf(const void* buffer, int count);

  // Waits, without holding the lock, until the socket is readable (data, end of stream or an error)
  // or timeoutMs has passed. True when readable. When not connected it sleeps timeoutMs and answers
  // false, so a reader loop never spins.
  bool WaitReadable(std::uint32_t timeoutMs);
  // Readable with nothing to read: the peer has closed its side (or the connection failed). Under the
  // lock; when true the socket is disconnected. Never raises.
  bool CheckPeerClosed();

  // Closes the handle; Connected() false afterwards. Any thread.
  void Disconnect();

  void Lock() { FLock.Enter(); }
  void Unlock() { FLock.Leave(); }

private:
  TSocketLibrary FLibrary;
  TCriticalSection FLock;  // guards FHandle and FConnected
  TSocketHandle FHandle = INVALID_SOCKET_HANDLE;
  bool FConnected = false;
};

// A connected stream socket, for the SMSC simulator and test peers. Not locked: one reader and one
// writer thread may use it at once.
class TSocketStream {
public:
  explicit TSocketStream(TSocketHandle handle);
  ~TSocketStream();
  TSocketStream(const TSocketStream&) = delete;
  TSocketStream& operator=(const TSocketStream&) = delete;

  // Connects to address:port (loopback tests). Raises ESocketError.
  static std::unique_ptr<TSocketStream> Connect(const std::string& address, std::uint16_t port);

  // Sends all bytes; false when the connection is gone.
  bool SendAll(const void* buffer, std::size_t count);
  bool SendAll(const std::string& data) { return SendAll(data.data(), data.size()); }
  // Waits up to timeoutMs for data; returns the bytes read (>0), 0 on time-out, -1 when the peer
  // closed or the connection failed.
  int Receive(void* buffer, int count, std::uint32_t timeoutMs);
  // Closes the connection at once (RST where the system allows: linger 0), as a peer that crashes.
  void Abort();
  // Orderly close.
  void Close();
  bool IsOpen() const { return FHandle != INVALID_SOCKET_HANDLE; }
  std::string PeerName() const;

private:
  TSocketLibrary FLibrary;
  TSocketHandle FHandle;
};

// A listening TCP socket.
class TListenSocket {
public:
  // Binds and listens; port 0 picks a free one (read it back with Port()). Raises ESocketError.
  TListenSocket(const std::string& address, std::uint16_t port);
  ~TListenSocket();
  TListenSocket(const TListenSocket&) = delete;
  TListenSocket& operator=(const TListenSocket&) = delete;

  std::uint16_t Port() const { return FPort; }
  // Waits up to timeoutMs for a client; null on time-out or after Close().
  std::unique_ptr<TSocketStream> Accept(std::uint32_t timeoutMs);
  void Close();

private:
  TSocketLibrary FLibrary;
  std::atomic<TSocketHandle> FHandle;
  std::uint16_t FPort = 0;
};

} // namespace tavrel
