// The one line for a session that SChannel ended, in the OpenSSL side's words: SChannel reports an
// SSPI status, and what the server's clear records said (schannel_hello.h) names the cause.
#include "platform/win32/schannel_protocol_names.h"
#include "platform/win32/schannel_session.h"
#include "platform/win32/schannel_text.h"

namespace tavrel {
namespace schannel {

std::string TSchannelSession::BelowMinimum(int version) const {
  return "the SMSC offered " + WireVersionName(version) + "; " + TlsVersionName(FMinVersion) +
         " is the minimum (TLS_MIN_VERSION)";
}

std::string TSchannelSession::HandshakeFailure(SECURITY_STATUS status) const {
  if (FClear.NotTls()) return kNotTls;
  const std::string minimum = TlsVersionName(FMinVersion);
  const int offered = FClear.ServerHelloVersion();
  if (offered != 0 && offered < WireVersion(FMinVersion)) return BelowMinimum(offered);
  const int alert = FClear.Alert();
  if (alert == AlertProtocolVersion ||
      (offered == 0 && (status == SEC_E_UNSUPPORTED_FUNCTION || status == SEC_E_ALGORITHM_MISMATCH))) {
    // An SChannel without TLS 1.3 (Wine's, older Windows) meets an SMSC that speaks only 1.3 here.
    if (!FCredentials.HasTls13())
      return "the SMSC offers no TLS version at " + minimum + " or above that this system has (its SChannel stops at "
             "TLS 1.2; the SMSC may require 1.3)";
    return "the SMSC offers no TLS version at " + minimum + " or above; " + minimum + " is the minimum (TLS_MIN_VERSION)";
  }
  if (alert >= 0) {
    if (const std::string c = ClientCertificateVerdict(alert); !c.empty()) return c;
    return "the TLS handshake failed: the SMSC sent the alert \"" + AlertName(alert) + "\"";
  }
  return "the TLS handshake failed: " + StatusText(status);
}

// "" for an alert that is not about the client's certificate.
std::string TSchannelSession::ClientCertificateVerdict(int alert) const {
  const bool requested = FCertificateRequested || FClear.CertificateRequest();
  const bool offered = FClient.Cert.H != nullptr;
  if (alert == AlertCertificateRequired || (alert == AlertHandshakeFailure && requested && !offered))
    return kCertificateRequired;
  // SChannel leaves out a certificate whose issuer is not among those the server named: the
  // server then ends the handshake as if none had been given.
  const bool aboutCertificate = alert == AlertUnknownCa || alert == AlertBadCertificate ||
                                alert == AlertCertificateUnknown || alert == AlertUnsupportedCertificate ||
                                alert == AlertCertificateExpired || alert == AlertAccessDenied;
  if (offered && (aboutCertificate || (alert == AlertHandshakeFailure && requested)))
    return "the SMSC refused the client certificate (" + AlertName(alert) + ")";
  return std::string();
}

// A failure after the handshake: an alert, a record that does not decrypt.
std::string TSchannelSession::SessionFailure(SECURITY_STATUS status) const {
  if (FClear.Alert() >= 0) {
    if (const std::string c = ClientCertificateVerdict(FClear.Alert()); !c.empty()) return c;
  }
  // Under TLS 1.3 the verdict on a client certificate comes encrypted, as the first record.
  const bool offered = FClient.Cert.H != nullptr;
  if (FVersion == 0x0304 && !FSawRecord && (FCertificateRequested || offered)) {
    if (!offered) return kCertificateRequired;
    return "the SMSC refused the client certificate (" + StatusText(status) + ")";
  }
  return "the TLS session failed: " + StatusText(status);
}

} // namespace schannel
} // namespace tavrel
