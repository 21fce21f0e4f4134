// The names of what TLS and SChannel number (versions, alerts, cipher suites), spelt as OpenSSL spells
// them so that both sides word a session and a failure alike. Private to platform/win32.
#pragma once

#include <string>

#include "platform/tls.h"
#include "platform/win32/schannel_windows.h"

namespace tavrel {
namespace schannel {

// Alert descriptions (RFC 8446, 6.2) that a failure is read from.
enum TAlert : int {
  AlertHandshakeFailure = 40,
  AlertBadCertificate = 42,
  AlertUnsupportedCertificate = 43,
  AlertCertificateExpired = 45,
  AlertCertificateUnknown = 46,
  AlertUnknownCa = 48,
  AlertAccessDenied = 49,
  AlertProtocolVersion = 70,
  AlertCertificateRequired = 116,
};

// A version as the wire writes it: 0x0301 is TLS 1.0, up to 0x0304 for TLS 1.3.
int WireVersion(TTlsVersion version);
// "TLS 1.2"; "0x7f1c" for a number it does not know.
std::string WireVersionName(int version);
// The wire version of SChannel's protocol bits; 0 for none it knows.
int WireVersionOfProtocol(DWORD protocol);
// "handshake failure"; "alert 99" for a number it does not know.
std::string AlertName(int description);
// The negotiated suite by its IANA name ("TLS_AES_256_GCM_SHA384") where it can, else what SChannel
// says of the cipher.
std::string CipherName(CtxtHandle& context, const SecPkgContext_ConnectionInfo& connection);

} // namespace schannel
} // namespace tavrel
