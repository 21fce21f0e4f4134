// Blocking TCP sockets over BSD sockets or Winsock, behind one interface. Errors are ESocketError with
// the text "Windows socket error: %s (%d), on API '%s'" (the system's own text and code for the error,
// and the failing call), so callers read the same message on every platform.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "platform/sync.h"

namespace tavrel {

class TTlsSession;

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
// sent: of a send, the bytes that had left before it failed (ESocketError::Sent).
[[noreturn]] void RaiseSocketError(int code, const char* api, std::size_t sent = 0);
// The same form for a failure of the TLS layer over a working link (a record that does not decrypt,
// an alert): "<...>: TLS: <text> (0), on API '<api>'", an ESocketError like the others.
[[noreturn]] void RaiseTlsLinkError(const std::string& text, const char* api, std::size_t sent = 0);
// The text of a socket error as a user of this platform reads it: the message names the Windows
// socket layer on every platform (hosts on Windows rely on it); elsewhere it says "socket error",
// the system's own words following as they are.
std::string SocketErrorForUser(std::string text);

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

  bool Connected() const { return FConnected.load(std::memory_order_acquire); }
  TSocketHandle Handle() const { return FHandle.load(std::memory_order_acquire); }

  // Bytes readable now; 0 when not connected. Never raises.
  int ReceiveLength();
  // One recv/send. 0 when not connected. On an error: disconnect, then raise naming "recv"/"send".
  int ReceiveBuf(void* buffer, int count);
  int SendBuf(const void* buffer, int count);
  // Sends all count bytes within timeoutMs (0: one blocking send, as above). A send that cannot
  // finish in time (a peer that stopped reading) disconnects, then raises the time-out naming "send":
  // half a frame on the wire leaves nothing to go on with. Holds the lock throughout.
  int SendBuf(const void* buffer, int count, std::uint32_t timeoutMs);

  // Waits, without holding the lock, until the socket is readable (data, end of stream or an error)
  // or timeoutMs has passed. True when readable. When not connected it sleeps timeoutMs and answers
  // false, so a reader loop never spins.
  bool WaitReadable(std::uint32_t timeoutMs);
  // Readable with nothing to read: the peer has closed its side (or the connection failed). Under the
  // lock; when true the socket is disconnected. Never raises.
  bool CheckPeerClosed();

  // Closes the handle; Connected() false afterwards. Any thread.
  void Disconnect();

  // Runs a TLS handshake over the open connection, bounded by timeoutMs (a silent peer), and from
  // then on carries every call above through the session: ReceiveLength counts decrypted bytes,
  // WaitReadable answers at once while some wait. Raises ETlsError with the session's one-line
  // reason, or ESocketError for a failed link, after disconnecting. Main thread, before any reader.
  void StartTls(std::unique_ptr<TTlsSession> session, std::uint32_t timeoutMs);
  // "TLS 1.3, <cipher>" over TLS, else empty.
  std::string TlsDescription();

  void Lock() { FLock.Enter(); }
  void Unlock() { FLock.Leave(); }

private:
  // TLS paths of the calls above (socket_tls.cpp), all under FLock.
  int TlsReceiveLength();
  int TlsReceiveBuf(void* buffer, int count);
  int TlsSendBuf(const void* buffer, int count, std::uint32_t timeoutMs);
  bool TlsCheckPeerClosed();
  // Reads once from the socket (blocking when block, else only what is readable now) and decrypts
  // into FPlain; false when the link or the session has failed (FTlsFailure says why) or ended.
  bool TlsFill(bool block);
  // Sends every byte the session has for the peer; raises as SendBuf does.
  void TlsFlush(std::uint32_t timeoutMs, std::size_t plainCount);
  // Sends count raw bytes within timeoutMs (0: blocking); on failure disconnects and raises naming
  // "send" with sent as the bytes reported sent.
  void SendRaw(const char* p, int count, std::uint32_t timeoutMs, std::size_t sentIfPartial);

  TSocketLibrary FLibrary;
  TCriticalSection FLock;  // serialises every use of the handle; FHandle and FConnected change under it
  std::atomic<TSocketHandle> FHandle{INVALID_SOCKET_HANDLE};  // written under FLock, read anywhere
  std::atomic<bool> FConnected{false};                         // written under FLock, read anywhere
  std::unique_ptr<TTlsSession> FTls;  // set by StartTls, used and released under FLock
  std::string FPlain;                 // decrypted bytes not read yet; under FLock
  std::string FTlsFailure;            // why the session failed after the handshake; under FLock
  bool FTlsEnded = false;             // the session failed or the peer ended it; under FLock
};

// A connected stream socket, for the SMSC simulator and test peers. One reader and one writer thread
// may use it at once, and any thread may Close() or Abort() it: those wake a Receive() under way where
// the system allows (Linux does, Winsock may not: then the Receive runs to its time-out) and wait for
// it, and for a SendAll() under way, before the handle is released, so no call ever touches a handle
// number the system has already given to another socket. Keep Receive time-outs short where another
// thread may close.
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
  bool IsOpen() const { return FHandle.load(std::memory_order_acquire) != INVALID_SOCKET_HANDLE; }
  // "a.b.c.d:port" of the other side; "" when closed.
  std::string PeerName() const;

  // Server side of TLS (socket_tls.cpp): attach the session before any other call, then run
  // TlsHandshakeStep until it is Done (each step waits at most sliceMs for the client, so that the
  // caller can look at a stop request between steps). From Done on, Receive and SendAll carry
  // plain bytes through the session. Failed: error says why in one line.
  enum class TTlsProgress { Done, Waiting, Failed };
  void AttachTls(std::unique_ptr<TTlsSession> session);
  TTlsProgress TlsHandshakeStep(std::uint32_t sliceMs, std::string& error);
  // "TLS 1.3, <cipher>" once the handshake is done, else empty.
  std::string TlsDescription();

private:
  void Release(bool abort);
  // The TLS paths of Receive and SendAll, with FUse held shared.
  int TlsReceive(TSocketHandle h, void* buffer, int count, std::uint32_t timeoutMs);
  bool TlsSendAll(TSocketHandle h, const void* buffer, std::size_t count);

  TSocketLibrary FLibrary;
  // Held shared by Receive/SendAll/PeerName while they use the handle, exclusively by Release while
  // it closes it.
  mutable std::shared_mutex FUse;
  std::atomic<TSocketHandle> FHandle;  // set at creation, cleared once by Close/Abort; read anywhere
  // Guards FTls and FTlsPlain: the reader's decrypting and a writer's encrypting never overlap, and
  // the records of two writes leave whole and in order (the raw sends happen under it).
  std::mutex FTlsLock;
  std::unique_ptr<TTlsSession> FTls;  // set by AttachTls before the stream is shared
  std::string FTlsPlain;              // decrypted bytes Receive has not handed out yet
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
  // Waits up to timeoutMs for a client; null on time-out or after Close(). Any thread.
  std::unique_ptr<TSocketStream> Accept(std::uint32_t timeoutMs);
  // Stops listening; wakes an Accept() under way where the system allows, or waits for it to time
  // out, before the handle is released. Any thread.
  void Close();

private:
  TSocketLibrary FLibrary;
  std::shared_mutex FUse;              // shared by Accept while it waits, exclusive while closing
  std::atomic<TSocketHandle> FHandle;  // set at creation, cleared once by Close; read anywhere
  std::uint16_t FPort = 0;             // set at creation
};

} // namespace tavrel
