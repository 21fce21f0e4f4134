// Helpers shared by the transport tests: a bound for every wait, a port nothing listens on, and a
// receive that collects an exact number of bytes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/socket.h"

namespace tavrel::test {

// Generous bound for anything a test waits for; no test relies on how quickly a thing happens.
constexpr std::uint32_t kWaitMs = 10000;

// A loopback port that was free a moment ago: bound, read back, released.
inline std::uint16_t FreePort() {
  TListenSocket probe("127.0.0.1", 0);
  return probe.Port();
}

// Exactly count bytes from stream, or fewer when the stream ends or kWaitMs passes without data.
inline std::string ReceiveExactly(TSocketStream& stream, std::size_t count) {
  std::string out;
  char buffer[256];
  while (out.size() < count) {
    const std::size_t want = count - out.size() < sizeof buffer ? count - out.size() : sizeof buffer;
    const int got = stream.Receive(buffer, static_cast<int>(want), kWaitMs);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

} // namespace tavrel::test
