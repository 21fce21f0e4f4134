// The few system calls the socket classes need, one function each, implemented once over BSD sockets
// (posix/socket.cpp) and once over Winsock (win32/socket.cpp). Internal to the platform layer: the
// classes of socket.h hold the logic and the locks, these only translate.
//
// Addresses are IPv4 in network byte order; ports are in host byte order. Functions that fail return
// a negative value or INVALID_SOCKET_HANDLE and leave the reason in LastError().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace tavrel::sockos {

// errno, or WSAGetLastError().
int LastError();
// The code of "address not available" (connecting to the unspecified address 0.0.0.0).
int AddressNotAvailableError();

TSocketHandle NewStream();  // a TCP socket of the Internet family
void CloseHandle(TSocketHandle h);
// Wakes callers waiting on h on other threads: read side only (sends nothing to the peer), or both
// sides (the peer sees an orderly end of stream).
void ShutdownRead(TSocketHandle h);
void ShutdownBoth(TSocketHandle h);
// Linger on, time 0: closing then resets the connection instead of ending it in order.
void SetLingerZero(TSocketHandle h);
// Nagle off: a small write leaves at once even while earlier bytes wait for the peer's ACK.
void SetNoDelay(TSocketHandle h);

// One address a name stands for, as the system's socket address (IPv4 or IPv6) with the port set.
struct TPeerAddress {
  int Family = 0;
  int Length = 0;
  alignas(8) unsigned char Bytes[128] = {};  // a sockaddr_in or sockaddr_in6 (sockaddr_storage's size)
  bool Unspecified = false;                  // 0.0.0.0 or ::
};
// Every TCP address of host (a name, a dotted IPv4 address or an IPv6 address), in the resolver's
// order, with port. 0, or the resolver's error code for ResolveErrorText.
int Resolve(const std::string& host, std::uint16_t port, std::vector<TPeerAddress>& out);
std::string ResolveErrorText(int code);
// A TCP socket of the address's family.
TSocketHandle NewStream(int family);
int Connect(TSocketHandle h, const TPeerAddress& peer);
// Dotted-decimal form as inet_addr reads it; 0xFFFFFFFF (INADDR_NONE) when it is not one.
std::uint32_t ParseAddress(const std::string& address);
// TCP port of a service name; 0 when the service is not found.
std::uint16_t ServicePort(const std::string& service);

// 0 or an error code.
int Connect(TSocketHandle h, std::uint32_t address, std::uint16_t port);
int Bind(TSocketHandle h, std::uint32_t address, std::uint16_t port);
int Listen(TSocketHandle h);
// The local port h is bound to; 0 on failure.
std::uint16_t LocalPort(TSocketHandle h);
// "a.b.c.d:port" of the peer; "" on failure.
std::string PeerName(TSocketHandle h);
TSocketHandle Accept(TSocketHandle h);

// Bytes readable now; -1 on failure.
int ReadableCount(TSocketHandle h);
// 1 when a read would not block (data, end of stream or an error), 0 on time-out, -1 on failure.
int WaitReadable(TSocketHandle h, std::uint32_t timeoutMs);
// One send (no signal for a broken pipe) or recv; interrupted calls are retried. -1 on failure.
int Send(TSocketHandle h, const void* buffer, int count);
int Recv(TSocketHandle h, void* buffer, int count);

// 1 when a send would not block (room in the send buffer, or an error to report), 0 on time-out, -1 on
// failure.
int WaitWritable(TSocketHandle h, std::uint32_t timeoutMs);
// One send that never waits: the bytes sent, 0 when the send buffer is full, -1 on failure.
int SendNow(TSocketHandle h, const void* buffer, int count);
// The code of "timed out" (ETIMEDOUT, WSAETIMEDOUT).
int TimedOutError();

enum class TPeek { Data, Nothing, Closed };
// Without waiting and without consuming: Data when a byte is waiting, Nothing when a read would block,
// Closed at end of stream or when the connection has failed.
TPeek Peek(TSocketHandle h);

} // namespace tavrel::sockos
