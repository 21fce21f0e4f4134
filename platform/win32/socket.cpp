// Winsock 2 (ws2_32) for socket_os.h. Every TSocketLibrary holds one WSAStartup reference.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "platform/socket_os.h"

#include <cstring>

namespace tavrel {

// WSAStartup returns its error code itself; WSAGetLastError cannot be relied on while Winsock is
// not running.
TSocketLibrary::TSocketLibrary() {
  WSADATA data;
  // Winsock 1.1 would do; 2.2 is what every supported Windows has, and what ws2_32 expects.
  const int error = ::WSAStartup(MAKEWORD(2, 2), &data);
  // If this throws out of the constructor, the destructor does not run, so a failed start is not
  // matched by a WSACleanup.
  if (error != 0) RaiseSocketError(error, "WSAStartup");
}

// Gives back the one reference taken by the constructor. When the last one goes, Winsock shuts
// down for the process and calls on remaining sockets fail, so the object has to outlive them.
TSocketLibrary::~TSocketLibrary() { ::WSACleanup(); }

std::string SocketErrorText(int code) {
  char buffer[512];
  // IGNORE_INSERTS is needed because system texts may hold placeholders such as %1 and no
  // arguments are passed for them. A length of 0 means that no text was found or it did not fit.
  DWORD len = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               static_cast<DWORD>(code), 0, buffer, sizeof buffer, nullptr);
  // The system's texts end in a full stop and a line break, which the message around them does not
  // want.
  while (len > 0 && (static_cast<unsigned char>(buffer[len - 1]) <= ' ' || buffer[len - 1] == '.')) --len;
  // Some systems (Wine among them) have no text for a few Winsock codes; the code still follows.
  return len > 0 ? std::string(buffer, len) : std::string("Unknown error");
}

namespace sockos {

namespace {

SOCKET Sock(TSocketHandle h) { return static_cast<SOCKET>(h); }

// The address is already in network byte order, as ParseAddress returns it; the port comes in host
// order and is swapped here.
sockaddr_in MakeAddress(std::uint32_t address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(port);
  return sa;
}

} // namespace

int LastError() { return ::WSAGetLastError(); }

int AddressNotAvailableError() { return WSAEADDRNOTAVAIL; }

TSocketHandle NewStream() {
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // Winsock's own failure value is translated, so callers compare with INVALID_SOCKET_HANDLE
  // alone.
  return s == INVALID_SOCKET ? INVALID_SOCKET_HANDLE : static_cast<TSocketHandle>(s);
}

void CloseHandle(TSocketHandle h) { ::closesocket(Sock(h)); }

void ShutdownRead(TSocketHandle h) { ::shutdown(Sock(h), SD_RECEIVE); }

void ShutdownBoth(TSocketHandle h) { ::shutdown(Sock(h), SD_BOTH); }

// Lingering for zero seconds makes the next closesocket drop unsent data and reset the connection
// instead of closing it in the usual orderly way.
void SetLingerZero(TSocketHandle h) {
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  ::setsockopt(Sock(h), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

// Turns off Nagle's algorithm, so a small write goes out at once instead of waiting for earlier
// data to be acknowledged.
void SetNoDelay(TSocketHandle h) {
  const BOOL on = TRUE;
  ::setsockopt(Sock(h), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

// Appends the IPv4 and IPv6 addresses found to out, in the resolver's order and without clearing
// what is there. Returns 0 or getaddrinfo's code, which ResolveErrorText turns into words. A
// result of 0 can still add nothing if every entry is skipped.
int Resolve(const std::string& host, std::uint16_t port, std::vector<TPeerAddress>& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  // No service is passed, so the addresses come back with port 0 and the port is written into each
  // copy below.
  const int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (error != 0) return error;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    // The length test keeps the memcpy below within Bytes.
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(TPeerAddress::Bytes))
      continue;
    TPeerAddress peer;
    peer.Family = a->ai_family;
    peer.Length = static_cast<int>(a->ai_addrlen);
    std::memcpy(peer.Bytes, a->ai_addr, a->ai_addrlen);
    if (a->ai_family == AF_INET) {
      auto* sa = reinterpret_cast<sockaddr_in*>(peer.Bytes);
      sa->sin_port = htons(port);
      peer.Unspecified = sa->sin_addr.s_addr == INADDR_ANY;
    } else {
      auto* sa = reinterpret_cast<sockaddr_in6*>(peer.Bytes);
      sa->sin6_port = htons(port);
      peer.Unspecified = IN6_IS_ADDR_UNSPECIFIED(&sa->sin6_addr);
    }
    out.push_back(peer);
  }
  ::freeaddrinfo(found);
  return 0;
}

// getaddrinfo's codes are Winsock's own.
std::string ResolveErrorText(int code) { return SocketErrorText(code); }

// The family has to be that of the address later given to Connect, so a list from Resolve that
// mixes IPv4 and IPv6 needs a socket made for the entry's own Family.
TSocketHandle NewStream(int family) {
  const SOCKET s = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
  return s == INVALID_SOCKET ? INVALID_SOCKET_HANDLE : static_cast<TSocketHandle>(s);
}

int Connect(TSocketHandle h, const TPeerAddress& peer) {
  return ::connect(Sock(h), reinterpret_cast<const sockaddr*>(peer.Bytes), peer.Length) == 0 ? 0
                                                                                              : ::WSAGetLastError();
}

// The result is in network byte order, as Connect and Bind expect. Text that is no address gives
// INADDR_NONE, the same bits as 255.255.255.255.
std::uint32_t ParseAddress(const std::string& address) { return ::inet_addr(address.c_str()); }

std::uint16_t ServicePort(const std::string& service) {
  // Winsock keeps the result per thread.
  const servent* found = ::getservbyname(service.c_str(), "tcp");
  // 0 stands for a service name that is not known for TCP; a port that is found arrives in network
  // order.
  return found == nullptr ? 0 : ntohs(static_cast<u_short>(found->s_port));
}

int Connect(TSocketHandle h, std::uint32_t address, std::uint16_t port) {
  const sockaddr_in sa = MakeAddress(address, port);
  return ::connect(Sock(h), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0
                                                                                   : ::WSAGetLastError();
}

int Bind(TSocketHandle h, std::uint32_t address, std::uint16_t port) {
  const sockaddr_in sa = MakeAddress(address, port);
  return ::bind(Sock(h), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0
                                                                                : ::WSAGetLastError();
}

int Listen(TSocketHandle h) { return ::listen(Sock(h), SOMAXCONN) == 0 ? 0 : ::WSAGetLastError(); }

// After a Bind to port 0 this is how to learn which port the system chose. 0 means the call
// failed.
std::uint16_t LocalPort(TSocketHandle h) {
  sockaddr_in sa{};
  int len = sizeof sa;
  if (::getsockname(Sock(h), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

std::string PeerName(TSocketHandle h) {
  sockaddr_in sa{};
  int len = sizeof sa;
  if (::getpeername(Sock(h), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text) == nullptr) return {};
  return std::string(text) + ":" + std::to_string(ntohs(sa.sin_port));
}

TSocketHandle Accept(TSocketHandle h) {
  const SOCKET s = ::accept(Sock(h), nullptr, nullptr);
  return s == INVALID_SOCKET ? INVALID_SOCKET_HANDLE : static_cast<TSocketHandle>(s);
}

// Bytes that can be read without waiting, or -1 on failure. 0 does not tell an idle connection
// from one the peer has closed; Peek does.
int ReadableCount(TSocketHandle h) {
  u_long count = 0;
  if (::ioctlsocket(Sock(h), FIONREAD, &count) != 0) return -1;
  // A u_long above the largest int would turn negative in the cast and could look like the failure
  // value.
  return count > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(count);
}

// Returns 1 when a read would not block, 0 on timeout and -1 on failure. A connection closed by
// the peer is readable too, and the read then returns 0.
int WaitReadable(TSocketHandle h, std::uint32_t timeoutMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(Sock(h), &readable);
  // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
  timeval tv{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
  // A timeout of 0xFFFFFFFF waits without limit, through a null timeval. Winsock ignores select's
  // first argument.
  const int ready = ::select(0, &readable, nullptr, nullptr, timeoutMs == 0xFFFFFFFFu ? nullptr : &tv);
  if (ready == SOCKET_ERROR) return -1;
  return ready > 0 ? 1 : 0;
}

int Send(TSocketHandle h, const void* buffer, int count) {
  const int sent = ::send(Sock(h), static_cast<const char*>(buffer), count, 0);
  return sent == SOCKET_ERROR ? -1 : sent;
}

int Recv(TSocketHandle h, void* buffer, int count) {
  const int got = ::recv(Sock(h), static_cast<char*>(buffer), count, 0);
  // 0 is passed on as it is: for a non-empty buffer it means the peer has closed its side.
  return got == SOCKET_ERROR ? -1 : got;
}

int WaitWritable(TSocketHandle h, std::uint32_t timeoutMs) {
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(Sock(h), &writable);
  // Winsock reports a failed non-blocking connect in the exception set and not in the write set,
  // so without this set the wait would run to its timeout.
  FD_SET(Sock(h), &failed);
  timeval tv{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
  const int ready = ::select(0, nullptr, &writable, &failed, &tv);
  if (ready == SOCKET_ERROR) return -1;
  // A failed connection counts as writable: the send then reports what happened.
  return ready > 0 ? 1 : 0;
}

// Returns the bytes taken, which may be fewer than count, 0 when the send buffer has no room, or
// -1 with the cause left in WSAGetLastError.
int SendNow(TSocketHandle h, const void* buffer, int count) {
  // Winsock has no per-call "don't wait": the socket is non-blocking for this one send only. The
  // caller holds the socket's lock, so no receive on it runs meanwhile.
  u_long on = 1, off = 0;
  if (::ioctlsocket(Sock(h), FIONBIO, &on) != 0) return -1;
  const int sent = ::send(Sock(h), static_cast<const char*>(buffer), count, 0);
  // Saved before the socket is set back to blocking, since that call may overwrite the thread's
  // last error; it is put back before returning -1.
  const int error = sent == SOCKET_ERROR ? ::WSAGetLastError() : 0;
  ::ioctlsocket(Sock(h), FIONBIO, &off);
  if (sent != SOCKET_ERROR) return sent;
  if (error == WSAEWOULDBLOCK) return 0;
  ::WSASetLastError(error);
  return -1;
}

int TimedOutError() { return WSAETIMEDOUT; }

TPeek Peek(TSocketHandle h) {
  // Winsock has no per-call "don't wait": only peek when select says a read would not block.
  if (WaitReadable(h, 0) == 0) return TPeek::Nothing;
  char byte;
  // MSG_PEEK leaves the byte in place for the next Recv. When WaitReadable itself failed with -1,
  // control also comes here and this call decides the answer.
  const int got = ::recv(Sock(h), &byte, 1, MSG_PEEK);
  if (got > 0) return TPeek::Data;
  if (got == 0) return TPeek::Closed;
  return ::WSAGetLastError() == WSAEWOULDBLOCK ? TPeek::Nothing : TPeek::Closed;
}

} // namespace sockos

} // namespace tavrel
