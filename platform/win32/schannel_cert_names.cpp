/*
 * Reads the names out of a certificate and decides whether they cover a server name.
 * CertificateNames gathers DNS names, raw IP addresses and a display text, with the common name
 * kept apart. NameMatches then takes one of two paths: an IP literal is compared byte for byte
 * with the IP entries, anything else goes through the DNS rules.
 */
#include "platform/win32/schannel_cert_names.h"

#include <cstdio>

#include "platform/win32/schannel_handles.h"
#include "platform/win32/schannel_text.h"

namespace tavrel {
namespace schannel {

namespace {

std::string IpText(const CRYPT_DATA_BLOB& ip) {
  char text[64];
  if (ip.cbData == 4) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip.pbData[0], ip.pbData[1], ip.pbData[2], ip.pbData[3]);
    return text;
  }
  // Other lengths are written as 16-bit hex groups without "::" shortening, so the IPv6 loopback
  // reads 0:0:0:0:0:0:0:1. An empty block gives an empty string.
  std::string out;
  for (DWORD i = 0; i + 1 < ip.cbData; i += 2) {
    std::snprintf(text, sizeof text, "%s%x", i ? ":" : "", (ip.pbData[i] << 8) | ip.pbData[i + 1]);
    out += text;
  }
  return out;
}

std::string CommonName(PCCERT_CONTEXT cert, bool issuer) {
  wchar_t name[512];
  const DWORD n = CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, issuer ? CERT_NAME_ISSUER_FLAG : 0,
                                     const_cast<char*>(szOID_COMMON_NAME), name, 512);
  // The returned length counts the terminating null, so 1 means the name is absent.
  return n > 1 ? Utf8(name) : std::string();
}

// Folds only ASCII letters, so the result does not depend on the locale.
bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A DNS entry against a host name; a wildcard only as the whole leftmost label, standing for one label.
bool DnsMatches(std::string pattern, std::string host) {
  // One trailing dot marks a fully qualified name and does not count: "example.com." equals
  // "example.com".
  if (!pattern.empty() && pattern.back() == '.') pattern.pop_back();
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (pattern.size() > 2 && pattern[0] == '*' && pattern[1] == '.') {
    const std::size_t dot = host.find('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string rest = pattern.substr(2);
    if (rest.find('.') == std::string::npos) return false;  // "*.com" stands for nothing
    // With "*.example.com", host "a.example.com" leaves "example.com" and matches;
    // "a.b.example.com" leaves "b.example.com" and does not; "example.com" leaves "com" and does
    // not.
    return SameNoCase(host.substr(dot + 1), rest);
  }
  return SameNoCase(pattern, host);
}

} // namespace

TCertNames CertificateNames(PCCERT_CONTEXT cert) {
  TCertNames names;
  names.CommonName = CommonName(cert, false);
  const CERT_INFO* info = cert->pCertInfo;
  PCERT_EXTENSION ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (ext != nullptr) {
    TLocalMemory decoded;
    DWORD size = 0;
    if (CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                            CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded.H, &size)) {
      // The entries point into the decoded block, so everything kept is copied before TLocalMemory
      // frees it.
      const auto* alt = static_cast<const CERT_ALT_NAME_INFO*>(decoded.H);
      for (DWORD i = 0; i < alt->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = alt->rgAltEntry[i];
        std::string one;
        if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
          one = Utf8(entry.pwszDNSName);
          if (!one.empty()) names.Dns.push_back(one);
        } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
          // Kept as raw bytes in network order, the form IpLiteral produces, so that NameMatches
          // needs no text comparison.
          names.Ips.emplace_back(entry.IPAddress.pbData, entry.IPAddress.pbData + entry.IPAddress.cbData);
          one = IpText(entry.IPAddress);
        }
        if (!one.empty()) names.Shown += (names.Shown.empty() ? "" : ", ") + one;
      }
    }
  }
  if (names.Shown.empty()) names.Shown = names.CommonName;
  if (names.Shown.empty()) names.Shown = "an unnamed server";
  return names;
}

std::string SubjectText(PCCERT_CONTEXT cert, bool issuer) {
  const std::string cn = CommonName(cert, issuer);
  if (!cn.empty()) return "'" + cn + "'";
  wchar_t name[512];
  const DWORD n = CertGetNameStringW(cert, CERT_NAME_RDN_TYPE, issuer ? CERT_NAME_ISSUER_FLAG : 0, nullptr, name, 512);
  return n > 1 ? "'" + Utf8(name) + "'" : "an unnamed certificate";
}

bool IpLiteral(const std::string& name, std::vector<BYTE>& bytes) {
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) {
    const auto* b = reinterpret_cast<const BYTE*>(&v4);
    bytes.assign(b, b + 4);
    return true;
  }
  if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
    const auto* b = reinterpret_cast<const BYTE*>(&v6);
    bytes.assign(b, b + 16);
    return true;
  }
  return false;
}

bool NameMatches(const TCertNames& names, const std::string& serverName) {
  std::vector<BYTE> ip;
  if (IpLiteral(serverName, ip)) {
    for (const auto& one : names.Ips)
      if (one == ip) return true;
    // An address never falls back to the DNS entries or the common name.
    return false;
  }
  for (const auto& dns : names.Dns)
    if (DnsMatches(dns, serverName)) return true;
  // A single DNS entry rules the common name out, even when that entry did not match; IP entries
  // alone do not.
  return names.Dns.empty() && !names.CommonName.empty() && DnsMatches(names.CommonName, serverName);
}

} // namespace schannel
} // namespace tavrel
