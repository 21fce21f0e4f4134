// The server's certificate checked after the handshake, as a browser checks it and in the OpenSSL
// side's words: SChannel is told to leave it alone (SCH_CRED_MANUAL_CRED_VALIDATION). Private to
// platform/win32.
#pragma once

#include <string>

#include "platform/win32/schannel_windows.h"

namespace tavrel {
namespace schannel {

// "" when the certificate passes, else the one line. leaf: what the server sent, null for nothing;
// roots: the store of TLS_CA_FILE's roots, null for the system's; serverName: empty for no name check.
std::string VerifyServerCertificate(PCCERT_CONTEXT leaf, HCERTSTORE roots, const std::string& serverName);

} // namespace schannel
} // namespace tavrel
