// BSD sockets for socket_os.h; nothing to start or stop.
#include "platform/socket_os.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <system_error>

namespace tavrel {

TSocketLibrary::TSocketLibrary() = default;
TSocketLibrary::~TSocketLibrary() = default;

std::string SocketErrorText(int code) {
  // strerror_r underneath: safe on any thread, unlike strerror.
  return std::system_category().message(code);
}

namespace sockos {

namespace {

int Fd(TSocketHandle h) { return static_cast<int>(h); }

// address goes in as it is, already in network byte order, while port comes in host order and is
// swapped here.
sockaddr_in MakeAddress(std::uint32_t address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(port);
  return sa;
}

} // namespace

// Ask right after the failed call: a later system call on the same thread may overwrite errno.
int LastError() { return errno; }

int AddressNotAvailableError() { return EADDRNOTAVAIL; }

TSocketHandle NewStream() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  return fd < 0 ? INVALID_SOCKET_HANDLE : fd;
}

// Not repeated on EINTR: Linux has freed the descriptor by then, and a second close could hit one
// that another thread just opened.
void CloseHandle(TSocketHandle h) { ::close(Fd(h)); }

void ShutdownRead(TSocketHandle h) { ::shutdown(Fd(h), SHUT_RD); }

void ShutdownBoth(TSocketHandle h) { ::shutdown(Fd(h), SHUT_RDWR); }

// With linger on and a zero timeout, closing the socket drops unsent data and resets the
// connection instead of ending it in order.
void SetLingerZero(TSocketHandle h) {
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  ::setsockopt(Fd(h), SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

void SetNoDelay(TSocketHandle h) {
  const int on = 1;
  ::setsockopt(Fd(h), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Appends to out, in the resolver's order, without clearing it. A non-zero result is a getaddrinfo
// code for ResolveErrorText, not an errno, and leaves out untouched; 0 may still come with nothing
// appended if every entry was skipped.
int Resolve(const std::string& host, std::uint16_t port, std::vector<TPeerAddress>& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  // No service name is passed, so the addresses come back without a port and the loop writes it
  // into each copy.
  const int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (error != 0) return error;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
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

std::string ResolveErrorText(int code) {
  // EAI_SYSTEM leaves the reason in errno, so this must run before another call changes it.
  return code == EAI_SYSTEM ? SocketErrorText(errno) : std::string(::gai_strerror(code));
}

TSocketHandle NewStream(int family) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  return fd < 0 ? INVALID_SOCKET_HANDLE : fd;
}

int Connect(TSocketHandle h, const TPeerAddress& peer) {
  if (::connect(Fd(h), reinterpret_cast<const sockaddr*>(peer.Bytes), static_cast<socklen_t>(peer.Length)) == 0)
    return 0;
  // Interrupted, the connect goes on in the background: wait for its outcome.
  if (errno != EINTR) return errno;
  // The socket turns writable once the connect has succeeded or failed; SO_ERROR then says which,
  // 0 being success and ECONNREFUSED, for one, a refusal.
  pollfd p{Fd(h), POLLOUT, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  int error = 0;
  socklen_t len = sizeof error;
  if (::getsockopt(Fd(h), SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
  return error;
}

// The result is in network byte order, as MakeAddress takes it; malformed text gives INADDR_NONE.
std::uint32_t ParseAddress(const std::string& address) { return ::inet_addr(address.c_str()); }

// 0 means no such TCP service or a failed lookup; s_port is in network byte order, hence the swap.
std::uint16_t ServicePort(const std::string& service) {
  servent entry{};
  servent* found = nullptr;
  char buffer[1024];
  if (::getservbyname_r(service.c_str(), "tcp", &entry, buffer, sizeof buffer, &found) != 0 ||
      found == nullptr)
    return 0;
  return ntohs(static_cast<std::uint16_t>(found->s_port));
}

int Connect(TSocketHandle h, std::uint32_t address, std::uint16_t port) {
  const sockaddr_in sa = MakeAddress(address, port);
  if (::connect(Fd(h), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return 0;
  // Interrupted, the connect goes on in the background: wait for its outcome.
  if (errno != EINTR) return errno;
  pollfd p{Fd(h), POLLOUT, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  int error = 0;
  socklen_t len = sizeof error;
  if (::getsockopt(Fd(h), SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
  return error;
}

int Bind(TSocketHandle h, std::uint32_t address, std::uint16_t port) {
  const sockaddr_in sa = MakeAddress(address, port);
  return ::bind(Fd(h), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0 : errno;
}

int Listen(TSocketHandle h) { return ::listen(Fd(h), SOMAXCONN) == 0 ? 0 : errno; }

// After a Bind to port 0 this tells which port the system chose; a failed query gives 0.
std::uint16_t LocalPort(TSocketHandle h) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(Fd(h), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

std::string PeerName(TSocketHandle h) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getpeername(Fd(h), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text) == nullptr) return {};
  return std::string(text) + ":" + std::to_string(ntohs(sa.sin_port));
}

TSocketHandle Accept(TSocketHandle h) {
  int fd;
  do {
    // Accepted sockets do not inherit close-on-exec, so the flag is passed again.
    fd = ::accept4(Fd(h), nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? INVALID_SOCKET_HANDLE : fd;
}

// Counts bytes without taking them; 0 does not tell an idle peer from a closed one, which Peek
// does.
int ReadableCount(TSocketHandle h) {
  int count = 0;
  return ::ioctl(Fd(h), FIONREAD, &count) == 0 ? count : -1;
}

int WaitReadable(TSocketHandle h, std::uint32_t timeoutMs) {
  pollfd p{Fd(h), POLLIN, 0};
  // Above INT_MAX the wait has no limit, while WaitWritable caps it at INT_MAX milliseconds, about
  // 24.8 days.
  const int timeout = timeoutMs > static_cast<std::uint32_t>(INT_MAX) ? -1 : static_cast<int>(timeoutMs);
  const int ready = ::poll(&p, 1, timeout);
  // A signal ends the wait early and looks like a timeout, so a caller with a deadline must check
  // its own clock.
  if (ready < 0) return errno == EINTR ? 0 : -1;
  // POLLERR, POLLHUP and POLLNVAL count as readable: a read then reports what happened.
  return ready > 0 ? 1 : 0;
}

int Send(TSocketHandle h, const void* buffer, int count) {
  ssize_t sent;
  do {
    // MSG_NOSIGNAL makes a send on a closed connection fail with EPIPE instead of raising SIGPIPE.
    // Fewer bytes than count may be taken.
    sent = ::send(Fd(h), buffer, static_cast<std::size_t>(count), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return static_cast<int>(sent);
}

// For a count above 0, a result of 0 means the peer has ended its side; -1 leaves the reason for
// LastError.
int Recv(TSocketHandle h, void* buffer, int count) {
  ssize_t got;
  do {
    got = ::recv(Fd(h), buffer, static_cast<std::size_t>(count), 0);
  } while (got < 0 && errno == EINTR);
  return static_cast<int>(got);
}

int WaitWritable(TSocketHandle h, std::uint32_t timeoutMs) {
  pollfd p{Fd(h), POLLOUT, 0};
  const int timeout = timeoutMs > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(timeoutMs);
  const int ready = ::poll(&p, 1, timeout);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  // POLLERR and POLLHUP count as writable: the send then reports what happened.
  return ready > 0 ? 1 : 0;
}

// MSG_DONTWAIT applies to this call alone, so Send on the same socket can still block. 0 means no
// room at the moment, and WaitWritable can wait for some.
int SendNow(TSocketHandle h, const void* buffer, int count) {
  ssize_t sent;
  do {
    sent = ::send(Fd(h), buffer, static_cast<std::size_t>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return static_cast<int>(sent);
}

int TimedOutError() { return ETIMEDOUT; }

// MSG_PEEK leaves the byte for the next Recv. Only a would-block or interrupted call means
// Nothing; another error counts as Closed, like an orderly end.
TPeek Peek(TSocketHandle h) {
  char byte;
  const ssize_t got = ::recv(Fd(h), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got > 0) return TPeek::Data;
  if (got == 0) return TPeek::Closed;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? TPeek::Nothing : TPeek::Closed;
}

} // namespace sockos

} // namespace tavrel
