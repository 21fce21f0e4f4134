// The socket classes over the system calls of socket_os.h, and the socket error message.
#include "platform/socket.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/exceptions.h"
#include "platform/socket_os.h"
#include "platform/string_table.h"
#include "platform/tls.h"

namespace tavrel {

namespace {

// Fills the string-table text "...%s (%d), on API '%s'" in order. The texts are ours, but they are
// filled by hand rather than through printf so that a wrongly translated table cannot read past the
// arguments.
std::string FormatSocketError(const std::string& format, const std::string& text, int code,
                              const std::string& api) {
  std::string out;
  int nextString = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    const char spec = format[++i];
    if (spec == 's') {
      out += nextString++ == 0 ? text : api;
    } else if (spec == 'd') {
      out += std::to_string(code);
    } else {
      out += spec;  // "%%" and anything unknown
    }
  }
  return out;
}

[[noreturn]] void RaiseText(unsigned id) { throw ESocketError(LoadResString(id)); }

} // namespace

void RaiseSocketError(int code, const char* api, std::size_t sent) {
  throw ESocketError(
      FormatSocketError(LoadResString(SWindowsSocketError), SocketErrorText(code), code, api), sent);
}

void RaiseTlsLinkError(const std::string& text, const char* api, std::size_t sent) {
  throw ESocketError(FormatSocketError(LoadResString(SWindowsSocketError), "TLS: " + text, 0, api), sent);
}

std::string SocketErrorForUser(std::string text) {
#ifndef _WIN32
  static const std::string windows = "Windows socket error";
  for (auto at = text.find(windows); at != std::string::npos; at = text.find(windows, at))
    text.replace(at, windows.size(), "socket error");
#endif
  return text;
}

// ---- TClientSocket ----

TClientSocket::TClientSocket() = default;

TClientSocket::~TClientSocket() { Disconnect(); }

namespace {

// "[::1]" is how an IPv6 address is written beside a port; the resolver takes it without brackets.
std::string Unbracketed(const std::string& name) {
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') return name.substr(1, name.size() - 2);
  return name;
}

} // namespace

void TClientSocket::Open(const std::string& host, const std::string& address,
                         const std::string& service, std::uint16_t port) {
  if (Connected()) RaiseText(SSocketAlreadyOpen);

  // Host, when set, outranks Address; either may be a name, an IPv4 or an IPv6 address. A name
  // stands for all its addresses (IPv6 and IPv4 alike), tried in the resolver's order until one
  // connects: "localhost" may come as ::1 first while the SMSC listens on 127.0.0.1 only.
  const std::string name = Unbracketed(!host.empty() ? host : address);
  if (name.empty()) RaiseText(SNoAddress);
  const std::uint16_t peerPort = service.empty() ? port : sockos::ServicePort(service);
  std::vector<sockos::TPeerAddress> peers;
  const int found = sockos::Resolve(name, peerPort, peers);
  if (found != 0)
    throw ESocketError(FormatSocketError(LoadResString(SWindowsSocketError),
                                         "cannot find the host '" + name + "': " + sockos::ResolveErrorText(found),
                                         found, "getaddrinfo"));
  if (peers.empty()) RaiseSocketError(sockos::AddressNotAvailableError(), "connect");

  TSocketHandle h = INVALID_SOCKET_HANDLE;
  int error = 0;
  for (const auto& peer : peers) {
    // Some systems take a connect to 0.0.0.0 (or ::) as one to the local machine, which would
    // quietly reach whatever listens there; it fails as the others do.
    if (peer.Unspecified) {
      error = sockos::AddressNotAvailableError();
      continue;
    }
    h = sockos::NewStream(peer.Family);
    if (h == INVALID_SOCKET_HANDLE) RaiseText(SCantCreateSocket);
    error = sockos::Connect(h, peer);
    if (error == 0) break;
    sockos::CloseHandle(h);
    h = INVALID_SOCKET_HANDLE;
  }
  if (h == INVALID_SOCKET_HANDLE) RaiseSocketError(error, "connect");
  // EMI is a dialogue of short frames: with Nagle's rule a frame written while the last one is not
  // yet acknowledged waits for that ACK, which the SMSC may hold back for its delayed-ACK time
  // (40 ms and more) when it has nothing to send.
  sockos::SetNoDelay(h);

  TLock lock(FLock);
  FHandle.store(h, std::memory_order_release);
  FConnected.store(true, std::memory_order_release);
}

int TClientSocket::ReceiveLength() {
  TLock lock(FLock);
  if (!Connected()) return 0;
  if (FTls) return TlsReceiveLength();
  const int count = sockos::ReadableCount(Handle());
  return count > 0 ? count : 0;
}

int TClientSocket::ReceiveBuf(void* buffer, int count) {
  TLock lock(FLock);
  if (!Connected() || count <= 0) return 0;
  if (FTls) return TlsReceiveBuf(buffer, count);
  const int got = sockos::Recv(Handle(), buffer, count);
  if (got < 0) {
    const int error = sockos::LastError();
    Disconnect();
    RaiseSocketError(error, "recv");
  }
  // A blocking recv that returns nothing for a non-empty buffer means the peer ended the stream.
  if (got == 0) Disconnect();
  return got;
}

int TClientSocket::SendBuf(const void* buffer, int count) {
  TLock lock(FLock);
  if (!Connected() || count <= 0) return 0;
  if (FTls) return TlsSendBuf(buffer, count, 0);
  const int sent = sockos::Send(Handle(), buffer, count);
  if (sent < 0) {
    const int error = sockos::LastError();
    Disconnect();
    RaiseSocketError(error, "send");
  }
  return sent;
}

int TClientSocket::SendBuf(const void* buffer, int count, std::uint32_t timeoutMs) {
  if (timeoutMs == 0) return SendBuf(buffer, count);
  TLock lock(FLock);
  if (!Connected() || count <= 0) return 0;
  if (FTls) return TlsSendBuf(buffer, count, timeoutMs);
  SendRaw(static_cast<const char*>(buffer), count, timeoutMs, 0);
  return count;
}

void TClientSocket::SendRaw(const char* p, int count, std::uint32_t timeoutMs, std::size_t sentIfPartial) {
  if (timeoutMs == 0) {
    for (int left = count; left > 0;) {
      const int sent = sockos::Send(Handle(), p, left);
      if (sent < 0) {
        const int error = sockos::LastError();
        Disconnect();
        RaiseSocketError(error, "send", left < count ? sentIfPartial : 0);
      }
      p += sent;
      left -= sent;
    }
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  int left = count;
  while (left > 0) {
    const int sent = sockos::SendNow(Handle(), p, left);
    if (sent > 0) {
      p += sent;
      left -= sent;
      continue;
    }
    int error = sent < 0 ? sockos::LastError() : 0;
    if (error == 0) {
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start).count();
      if (waited >= static_cast<long long>(timeoutMs)) {
        error = sockos::TimedOutError();
      } else if (sockos::WaitWritable(Handle(), timeoutMs - static_cast<std::uint32_t>(waited)) < 0) {
        error = sockos::LastError();
      }
    }
    if (error != 0) {
      Disconnect();
      // Plain text: the bytes that left. Over TLS (sentIfPartial set) the plain bytes behind a part
      // of the records: all of them may have reached the peer once any record byte has left.
      const std::size_t sent = static_cast<std::size_t>(count - left);
      RaiseSocketError(error, "send", sentIfPartial == 0 ? sent : (sent > 0 ? sentIfPartial : 0));
    }
  }
}

bool TClientSocket::WaitReadable(std::uint32_t timeoutMs) {
  TSocketHandle h;
  {
    TLock lock(FLock);
    h = Connected() ? Handle() : INVALID_SOCKET_HANDLE;
    // Decrypted bytes waiting, or a session that has ended (CheckPeerClosed tells the reader).
    if (h != INVALID_SOCKET_HANDLE && FTls && (!FPlain.empty() || FTlsEnded)) return true;
  }
  if (h == INVALID_SOCKET_HANDLE) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return false;
  }
  // Without the lock, so that a sender is never held up by a waiting reader. A Disconnect meanwhile
  // closes h under this wait; the wait then ends within timeoutMs, and every use after it checks
  // Connected under the lock first, so a handle number the system hands out again is never read.
  return sockos::WaitReadable(h, timeoutMs) != 0;
}

bool TClientSocket::CheckPeerClosed() {
  TLock lock(FLock);
  if (!Connected()) return false;
  if (FTls) return TlsCheckPeerClosed();
  if (sockos::Peek(Handle()) != sockos::TPeek::Closed) return false;
  Disconnect();
  return true;
}

void TClientSocket::Disconnect() {
  TLock lock(FLock);
  const TSocketHandle h = FHandle.exchange(INVALID_SOCKET_HANDLE, std::memory_order_acq_rel);
  FConnected.store(false, std::memory_order_release);
  if (h != INVALID_SOCKET_HANDLE && FTls && !FTlsEnded) {
    // An orderly end of the session (close_notify) where the socket takes it at once.
    FTls->Shutdown();
    const std::string out = FTls->TakeOutput();
    if (!out.empty()) sockos::SendNow(h, out.data(), static_cast<int>(out.size()));
  }
  if (h != INVALID_SOCKET_HANDLE) sockos::CloseHandle(h);
  // The session goes with the link: a reader that still counts sees a plain, closed socket.
  FTls.reset();
  FPlain.clear();
}

// ---- TSocketStream ----

TSocketStream::TSocketStream(TSocketHandle handle) : FHandle(handle) {}

TSocketStream::~TSocketStream() { Release(false); }

std::unique_ptr<TSocketStream> TSocketStream::Connect(const std::string& address, std::uint16_t port) {
  // Made first: its library member starts the system's sockets before the first call.
  auto stream = std::make_unique<TSocketStream>(INVALID_SOCKET_HANDLE);
  const TSocketHandle h = sockos::NewStream();
  if (h == INVALID_SOCKET_HANDLE) RaiseText(SCantCreateSocket);
  const int error = sockos::Connect(h, sockos::ParseAddress(address), port);
  if (error != 0) {
    sockos::CloseHandle(h);
    RaiseSocketError(error, "connect");
  }
  sockos::SetNoDelay(h);  // short frames, as the client socket's
  stream->FHandle.store(h, std::memory_order_release);
  return stream;
}

bool TSocketStream::SendAll(const void* buffer, std::size_t count) {
  std::shared_lock<std::shared_mutex> use(FUse);
  const TSocketHandle h = FHandle.load(std::memory_order_acquire);
  if (h == INVALID_SOCKET_HANDLE) return false;
  if (FTls) return TlsSendAll(h, buffer, count);
  const char* p = static_cast<const char*>(buffer);
  while (count > 0) {
    const int chunk = count > 0x10000 ? 0x10000 : static_cast<int>(count);
    const int sent = sockos::Send(h, p, chunk);
    if (sent <= 0) return false;
    p += sent;
    count -= static_cast<std::size_t>(sent);
  }
  return true;
}

int TSocketStream::Receive(void* buffer, int count, std::uint32_t timeoutMs) {
  std::shared_lock<std::shared_mutex> use(FUse);
  const TSocketHandle h = FHandle.load(std::memory_order_acquire);
  if (h == INVALID_SOCKET_HANDLE) return -1;
  if (FTls) return TlsReceive(h, buffer, count, timeoutMs);
  const int ready = sockos::WaitReadable(h, timeoutMs);
  if (ready == 0) return 0;
  if (ready < 0 || count <= 0) return ready < 0 ? -1 : 0;
  const int got = sockos::Recv(h, buffer, count);
  return got > 0 ? got : -1;
}

void TSocketStream::Abort() { Release(true); }

void TSocketStream::Close() { Release(false); }

void TSocketStream::Release(bool abort) {
  const TSocketHandle h = FHandle.exchange(INVALID_SOCKET_HANDLE, std::memory_order_acq_rel);
  if (h == INVALID_SOCKET_HANDLE) return;
  if (!abort && FTls) {
    // close_notify, when no writer holds the session (a writer blocked on a full socket would hold
    // the close up for good).
    std::unique_lock<std::mutex> tls(FTlsLock, std::try_to_lock);
    if (tls.owns_lock()) {
      FTls->Shutdown();
      const std::string out = FTls->TakeOutput();
      if (!out.empty()) sockos::Send(h, out.data(), static_cast<int>(out.size()));
    }
  }
  if (abort) {
    sockos::SetLingerZero(h);
    sockos::ShutdownRead(h);  // wakes a Receive without sending an end of stream before the reset
  } else {
    sockos::ShutdownBoth(h);
  }
  std::unique_lock<std::shared_mutex> use(FUse);
  sockos::CloseHandle(h);
}

std::string TSocketStream::PeerName() const {
  std::shared_lock<std::shared_mutex> use(FUse);
  const TSocketHandle h = FHandle.load(std::memory_order_acquire);
  return h == INVALID_SOCKET_HANDLE ? std::string() : sockos::PeerName(h);
}

// ---- TListenSocket ----

TListenSocket::TListenSocket(const std::string& address, std::uint16_t port)
    : FHandle(INVALID_SOCKET_HANDLE) {
  const TSocketHandle h = sockos::NewStream();
  if (h == INVALID_SOCKET_HANDLE) RaiseText(SCantCreateSocket);
  int error = sockos::Bind(h, sockos::ParseAddress(address), port);
  const char* api = "bind";
  if (error == 0) {
    error = sockos::Listen(h);
    api = "listen";
  }
  if (error == 0) {
    FPort = sockos::LocalPort(h);
    if (FPort == 0) {
      error = sockos::LastError();
      api = "getsockname";
    }
  }
  if (error != 0) {
    sockos::CloseHandle(h);
    RaiseSocketError(error, api);
  }
  FHandle.store(h, std::memory_order_release);
}

TListenSocket::~TListenSocket() { Close(); }

std::unique_ptr<TSocketStream> TListenSocket::Accept(std::uint32_t timeoutMs) {
  std::shared_lock<std::shared_mutex> use(FUse);
  const TSocketHandle h = FHandle.load(std::memory_order_acquire);
  if (h == INVALID_SOCKET_HANDLE) return nullptr;
  if (sockos::WaitReadable(h, timeoutMs) <= 0) return nullptr;
  if (FHandle.load(std::memory_order_acquire) == INVALID_SOCKET_HANDLE) return nullptr;
  const TSocketHandle client = sockos::Accept(h);
  if (client == INVALID_SOCKET_HANDLE) return nullptr;
  sockos::SetNoDelay(client);  // short frames, as the client socket's
  return std::make_unique<TSocketStream>(client);
}

void TListenSocket::Close() {
  const TSocketHandle h = FHandle.exchange(INVALID_SOCKET_HANDLE, std::memory_order_acq_rel);
  if (h == INVALID_SOCKET_HANDLE) return;
  sockos::ShutdownBoth(h);  // wakes an Accept waiting on h where the system allows it
  std::unique_lock<std::shared_mutex> use(FUse);
  sockos::CloseHandle(h);
}

} // namespace tavrel
