// TLS on Windows: SChannel (SSPI) as a client, behind platform/tls.h. A TLS server is not offered in
// this build.
//
// The session (schannel_session.h) drives SChannel through memory buffers. SChannel is told to leave
// the certificate alone: it is checked after the handshake, as a browser does and in the same words
// as the OpenSSL side (schannel_verify.h): the chain up to a trusted root (the system's store, or only
// the roots of TLS_CA_FILE, kept in a store in memory), the validity dates, the server's name or IP
// address against the certificate, and a negotiated version no lower than the minimum. The server's
// handshake records that travel in clear (its hello, its alerts) are read on the way in
// (schannel_hello.h), so that an old SMSC or a refusal is named rather than reported as an SSPI
// status. A client certificate is read from PEM files, as on Linux (schannel_certificates.h).
#include "platform/tls.h"
#include "platform/win32/schannel_session.h"

namespace tavrel {

// The client only: SChannel under Wine cannot serve, and the simulator is the only server here.
bool TlsAvailable() { return true; }

std::unique_ptr<TTlsSession> NewTlsClientSession(const TTlsClientSettings& settings) {
  auto session = std::make_unique<schannel::TSchannelSession>();
  session->SetUp(settings);
  return session;
}

std::unique_ptr<TTlsSession> NewTlsServerSession(const TTlsServerSettings&) {
  throw ETlsError("this Windows build has no TLS server (SChannel is used as a client only): serve TLS with the "
                  "Linux simulator or put a TLS front such as stunnel before this one");
}

} // namespace tavrel
