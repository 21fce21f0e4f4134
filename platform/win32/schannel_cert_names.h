// A certificate's names, and whether they stand for the name a session was opened for, as OpenSSL's
// host check decides it. Private to platform/win32.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/schannel_windows.h"

namespace tavrel {
namespace schannel {

struct TCertNames {
  std::vector<std::string> Dns;
  std::vector<std::vector<BYTE>> Ips;
  std::string Shown;  // as a user reads them: "localhost, 127.0.0.1"
  std::string CommonName;
};

TCertNames CertificateNames(PCCERT_CONTEXT cert);

// "'Tavrel Test CA'" for the subject (or the issuer), or the whole name when it has no common name.
std::string SubjectText(PCCERT_CONTEXT cert, bool issuer);

// The address a name writes, if it is an IPv4 or IPv6 literal.
bool IpLiteral(const std::string& name, std::vector<BYTE>& bytes);

// The certificate stands for the name: an IP address against its IP entries, a host name against its
// DNS entries (its common name only when it has none).
bool NameMatches(const TCertNames& names, const std::string& serverName);

} // namespace schannel
} // namespace tavrel
