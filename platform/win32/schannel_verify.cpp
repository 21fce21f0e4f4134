#include "platform/win32/schannel_verify.h"

#include <cstdio>
#include <vector>

#include "platform/win32/schannel_cert_names.h"
#include "platform/win32/schannel_handles.h"
#include "platform/win32/schannel_text.h"

// What the SSL policy (CertVerifyCertificateChainPolicy) may be told to leave to the caller; the
// same bits as WinINet's and WinHTTP's, whose headers this file does not need.
#ifndef SECURITY_FLAG_IGNORE_REVOCATION
#define SECURITY_FLAG_IGNORE_REVOCATION 0x00000080
#endif
#ifndef SECURITY_FLAG_IGNORE_UNKNOWN_CA
#define SECURITY_FLAG_IGNORE_UNKNOWN_CA 0x00000100
#endif
#ifndef SECURITY_FLAG_IGNORE_CERT_CN_INVALID
#define SECURITY_FLAG_IGNORE_CERT_CN_INVALID 0x00001000
#endif
#ifndef SECURITY_FLAG_IGNORE_CERT_DATE_INVALID
#define SECURITY_FLAG_IGNORE_CERT_DATE_INVALID 0x00002000
#endif

namespace tavrel {
namespace schannel {

namespace {

// "2025-01-31 23:59 UTC"
std::string TimeText(const FILETIME& time) {
  SYSTEMTIME t{};
  if (!FileTimeToSystemTime(&time, &t)) return "an unreadable date";
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u UTC", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
  return text;
}

std::string TrustErrorText(DWORD errors) {
  if (errors & CERT_TRUST_IS_REVOKED) return "it is revoked";
  if (errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return "it is not for TLS servers (extended key usage)";
  if (errors & CERT_TRUST_INVALID_BASIC_CONSTRAINTS) return "an issuer in its chain is not a CA";
  if (errors & CERT_TRUST_INVALID_NAME_CONSTRAINTS) return "its name is outside its issuer's name constraints";
  if (errors & CERT_TRUST_IS_CYCLIC) return "its chain is a loop";
  return "chain status " + Hex(errors);
}

} // namespace

std::string VerifyServerCertificate(PCCERT_CONTEXT leaf, HCERTSTORE roots, const std::string& serverName) {
  if (leaf == nullptr) return "not trusted: the SMSC sent no certificate";
  const TCertNames names = CertificateNames(leaf);
  const std::string cannotCheck = "not trusted: the certificate for " + names.Shown + " cannot be checked: ";
  const std::string mismatch = "certificate for " + names.Shown + " does not match " + serverName;

  // The server's chain, with the roots of TLS_CA_FILE beside it when there is one.
  TCertStore extra(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (extra.H == nullptr) return "the TLS handshake failed: " + LastErrorText();
  if (leaf->hCertStore != nullptr) CertAddStoreToCollection(extra.H, leaf->hCertStore, 0, 0);
  if (roots != nullptr) CertAddStoreToCollection(extra.H, roots, 0, 0);
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  LPSTR serverAuth[] = {const_cast<char*>(szOID_PKIX_KP_SERVER_AUTH)};
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = serverAuth;
  // With roots of its own the chain is built from what is here, never fetched.
  const DWORD chainFlags = roots != nullptr ? CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE : 0;
  TChain chain;
  if (!CertGetCertificateChain(nullptr, leaf, nullptr, extra.H, &para, chainFlags, nullptr, &chain.H) ||
      chain.H->cChain == 0 || chain.H->rgpChain[0]->cElement == 0)
    return cannotCheck + LastErrorText();
  const CERT_SIMPLE_CHAIN* simple = chain.H->rgpChain[0];
  const DWORD count = simple->cElement;
  PCCERT_CONTEXT top = simple->rgpElement[count - 1]->pCertContext;
  const DWORD topStatus = simple->rgpElement[count - 1]->TrustStatus.dwErrorStatus;
  const bool topSelfSigned =
      (simple->rgpElement[count - 1]->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED) != 0 ||
      CertCompareCertificateName(X509_ASN_ENCODING, &top->pCertInfo->Subject, &top->pCertInfo->Issuer);

  // 1. A trusted root at the top: with TLS_CA_FILE one of its certificates, else the system's.
  bool trusted;
  if (roots != nullptr) {
    TCertContext found(CertFindCertificateInStore(roots, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, top, nullptr));
    trusted = found.H != nullptr;
  } else {
    trusted = (chain.H->TrustStatus.dwErrorStatus & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) == 0 &&
              (topStatus & CERT_TRUST_IS_UNTRUSTED_ROOT) == 0;
  }
  if (!trusted) {
    if (count == 1 && topSelfSigned) return "not trusted: self-signed certificate for " + names.Shown;
    if (topSelfSigned)
      return "not trusted: the certificate for " + names.Shown + " comes from the root " + SubjectText(top, false) +
             ", which is not a trusted root (TLS_CA_FILE)";
    return "not trusted: the certificate for " + names.Shown + " was issued by " + SubjectText(top, true) +
           ", which is not a trusted root (TLS_CA_FILE)";
  }
  // 2. Signatures and dates along the chain, the server's own certificate first.
  for (DWORD i = 0; i < count; ++i) {
    const CERT_CHAIN_ELEMENT* element = simple->rgpElement[i];
    const DWORD errors = element->TrustStatus.dwErrorStatus;
    PCCERT_CONTEXT cert = element->pCertContext;
    const std::string whose = i == 0 ? "certificate for " + names.Shown
                                     : "issuer certificate " + SubjectText(cert, false) + " (of the certificate for " +
                                           names.Shown + ")";
    if (errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return "not trusted: " + whose + ": its signature does not verify";
    // Our own clock first: the chain's flag alone cannot tell too early from too late.
    const LONG when = CertVerifyTimeValidity(nullptr, cert->pCertInfo);
    if (when < 0) return whose + " is not valid before " + TimeText(cert->pCertInfo->NotBefore);
    if (when > 0 || (errors & CERT_TRUST_IS_NOT_TIME_VALID) != 0)
      return whose + " expired on " + TimeText(cert->pCertInfo->NotAfter);
  }
  // 3. The name the session was opened for.
  if (!serverName.empty() && !NameMatches(names, serverName)) return mismatch;
  // 4. The rest of what the system checks for a server (usage, constraints, revocation it knows of).
  const DWORD ignored = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_NOT_TIME_VALID |
                        CERT_TRUST_IS_NOT_TIME_NESTED | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                        CERT_TRUST_IS_OFFLINE_REVOCATION;
  const DWORD rest = chain.H->TrustStatus.dwErrorStatus & ~ignored;
  if (rest != 0) return "not trusted: certificate for " + names.Shown + ": " + TrustErrorText(rest);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  // Trust, dates and the name were settled above in our own words; an IP address is checked
  // against the certificate's IP entries there, which not every system's policy does.
  ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                  SECURITY_FLAG_IGNORE_REVOCATION;
  std::vector<BYTE> ip;
  std::wstring wideName = Wide(serverName);
  if (serverName.empty() || IpLiteral(serverName, ip)) ssl.fdwChecks |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
  else ssl.pwszServerName = wideName.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG | CERT_CHAIN_POLICY_IGNORE_ALL_NOT_TIME_VALID_FLAGS;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS verdict{};
  verdict.cbSize = sizeof verdict;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.H, &policy, &verdict))
    return cannotCheck + LastErrorText();
  if (verdict.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH)) return mismatch;
  if (verdict.dwError != 0)
    return "not trusted: certificate for " + names.Shown + ": " + StatusText(static_cast<long>(verdict.dwError));
  return std::string();
}

} // namespace schannel
} // namespace tavrel
