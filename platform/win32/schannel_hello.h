// The server's handshake records that travel in clear, read on their way to SChannel: the version its
// hello chose, whether it asked for a client certificate, and its first alert, so that an old SMSC, a
// plain-text port or a refusal is named rather than reported as an SSPI status. Private to
// platform/win32.
#pragma once

#include <cstddef>
#include <string>

namespace tavrel {
namespace schannel {

// Reads the records the server sends before encryption starts. Records may arrive in any pieces; it
// stops reading where they become encrypted.
class TClearRecords {
public:
  void Add(const char* data, std::size_t count);
  // The first bytes were no TLS record.
  bool NotTls() const { return FNotTls; }
  // As on the wire (0x0303 for TLS 1.2), from supported_versions when the hello has it; 0 before it.
  int ServerHelloVersion() const { return FServerHelloVersion; }
  // The first alert's description; -1 while none.
  int Alert() const { return FAlert; }
  // The server asked for the client's certificate (seen in clear up to TLS 1.2).
  bool CertificateRequest() const { return FCertificateRequest; }

private:
  void Record(int type, const unsigned char* p, std::size_t n);
  void ServerHello(const unsigned char* h, std::size_t length);

  std::string FBuffer;     // bytes of a record not yet whole
  std::string FHandshake;  // handshake messages until they are whole
  bool FSawFirst = false;
  bool FNotTls = false;
  bool FDone = false;
  bool FCertificateRequest = false;
  int FServerHelloVersion = 0;
  int FAlert = -1;
};

} // namespace schannel
} // namespace tavrel
