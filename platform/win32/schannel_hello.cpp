#include "platform/win32/schannel_hello.h"

namespace tavrel {
namespace schannel {

namespace {

// Record content types.
constexpr int kChangeCipherSpec = 20;
constexpr int kAlert = 21;
constexpr int kHandshake = 22;
constexpr int kApplicationData = 23;
// Handshake message types.
constexpr int kServerHello = 2;
constexpr int kCertificateRequest = 13;
// The extension by which TLS 1.3 names itself.
constexpr int kSupportedVersions = 43;

} // namespace

void TClearRecords::Add(const char* data, std::size_t count) {
  if (FDone) return;
  FBuffer.append(data, count);
  // A record: type, version (3, x), length (2 bytes), then that many bytes.
  while (!FDone && FBuffer.size() >= 5) {
    const auto* b = reinterpret_cast<const unsigned char*>(FBuffer.data());
    if (!FSawFirst) {
      FSawFirst = true;
      if (b[0] < kChangeCipherSpec || b[0] > kApplicationData || b[1] != 3) {
        FNotTls = true;
        FDone = true;
        return;
      }
    }
    const std::size_t length = (static_cast<std::size_t>(b[3]) << 8) | b[4];
    if (FBuffer.size() < 5 + length) return;
    Record(b[0], b + 5, length);
    FBuffer.erase(0, 5 + length);
  }
}

void TClearRecords::Record(int type, const unsigned char* p, std::size_t n) {
  // An alert: level, description.
  if (type == kAlert && n >= 2) {
    if (FAlert < 0) FAlert = p[1];
    return;
  }
  // The server's ChangeCipherSpec: what follows is encrypted (under TLS 1.2; TLS 1.3 sends one
  // only for compatibility, after its hello).
  if (type == kChangeCipherSpec && FServerHelloVersion != 0) {
    FDone = true;
    return;
  }
  if (type != kHandshake) return;
  FHandshake.append(reinterpret_cast<const char*>(p), n);
  // Handshake messages (type, 3-byte length) may share a record or span several.
  while (!FDone && FHandshake.size() >= 4) {
    const auto* h = reinterpret_cast<const unsigned char*>(FHandshake.data());
    const std::size_t length = (static_cast<std::size_t>(h[1]) << 16) | (h[2] << 8) | h[3];
    if (FHandshake.size() < 4 + length) return;
    if (h[0] == kServerHello) ServerHello(h + 4, length);
    if (h[0] == kCertificateRequest) FCertificateRequest = true;
    FHandshake.erase(0, 4 + length);
  }
}

void TClearRecords::ServerHello(const unsigned char* h, std::size_t length) {
  if (length < 2) return;
  FServerHelloVersion = (h[0] << 8) | h[1];
  // TLS 1.3 names itself in the supported_versions extension; the legacy field says 1.2.
  std::size_t at = 2 + 32;            // version, random
  if (at < length) at += 1 + h[at];  // session id
  at += 2 + 1;                        // cipher suite, compression
  if (at + 2 <= length) {
    std::size_t extEnd = at + 2 + ((h[at] << 8) | h[at + 1]);
    if (extEnd > length) extEnd = length;
    at += 2;
    while (at + 4 <= extEnd) {
      const int type = (h[at] << 8) | h[at + 1];
      const std::size_t len = (h[at + 2] << 8) | h[at + 3];
      if (type == kSupportedVersions && len == 2 && at + 6 <= extEnd) FServerHelloVersion = (h[at + 4] << 8) | h[at + 5];
      at += 4 + len;
    }
  }
  if (FServerHelloVersion == 0x0304) FDone = true;  // the rest of its handshake is encrypted
}

} // namespace schannel
} // namespace tavrel
