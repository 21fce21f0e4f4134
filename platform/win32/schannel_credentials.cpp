/*
 * Obtains the outbound SChannel credentials for a minimum TLS version and an optional client
 * certificate. Acquire tries the newer credential structure first, then the older one, then the
 * older one without TLS 1.3, and raises the status of the last attempt if none succeeds.
 * Afterwards it asks the credentials which protocols they support.
 */
#include "platform/win32/schannel_credentials.h"

#include "platform/win32/schannel_text.h"

namespace tavrel {
namespace schannel {

namespace {

// SChannel's protocol bits for the client, from the given version up.
DWORD ClientProtocolsFrom(TTlsVersion min) {
  DWORD bits = 0;
  if (min <= TTlsVersion::V1_0) bits |= SP_PROT_TLS1_0_CLIENT;
  if (min <= TTlsVersion::V1_1) bits |= SP_PROT_TLS1_1_CLIENT;
  if (min <= TTlsVersion::V1_2) bits |= SP_PROT_TLS1_2_CLIENT;
  // The TLS 1.3 bit is set for every minimum; V1_2, for example, gives the bits of 1.2 and 1.3.
  return bits | SP_PROT_TLS1_3_CLIENT;
}

} // namespace

TCredentials::~TCredentials() {
  if (FHave) FreeCredentialsHandle(&FHandle);
}

void TCredentials::Acquire(TTlsVersion min, PCCERT_CONTEXT clientCert) {
  PCCERT_CONTEXT certs[1] = {clientCert};
  // With manual validation SChannel does not check the server's certificate, so the session's code
  // must. The second flag keeps it from picking a client certificate by itself.
  const DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  TimeStamp expiry{};
  const auto acquire = [&](void* authData) {
    return AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                     authData, nullptr, nullptr, &FHandle, &expiry);
  };
  // SCH_CREDENTIALS (Windows 10 1809 and later) is the one that offers TLS 1.3; older systems know
  // only SCHANNEL_CRED.
  TLS_PARAMETERS parameters{};
  // This structure lists what is off, the older one what is on. A minimum of V1_2 disables SSL 3,
  // TLS 1.0 and 1.1.
  parameters.grbitDisabledProtocols = ~ClientProtocolsFrom(min) & (SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT |
                                                                   SP_PROT_TLS1_1_CLIENT | SP_PROT_TLS1_2_CLIENT);
  SCH_CREDENTIALS modern{};
  modern.dwVersion = SCH_CREDENTIALS_VERSION;
  modern.dwFlags = flags;
  modern.cCreds = clientCert != nullptr ? 1 : 0;
  modern.paCred = clientCert != nullptr ? certs : nullptr;
  modern.cTlsParameters = 1;
  modern.pTlsParameters = &parameters;
  SECURITY_STATUS status = acquire(&modern);
  if (status != SEC_E_OK) {
    SCHANNEL_CRED classic{};
    classic.dwVersion = SCHANNEL_CRED_VERSION;
    classic.dwFlags = flags;
    classic.cCreds = modern.cCreds;
    classic.paCred = modern.paCred;
    classic.grbitEnabledProtocols = ClientProtocolsFrom(min);
    status = acquire(&classic);
    // A system that has no TLS 1.3 refuses the whole set with it.
    if (status != SEC_E_OK && min < TTlsVersion::V1_3) {
      // Not done for a minimum of V1_3: no bit would remain, and SChannel reads zero as its
      // default protocols.
      classic.grbitEnabledProtocols &= ~static_cast<DWORD>(SP_PROT_TLS1_3_CLIENT);
      status = acquire(&classic);
    }
  }
  if (status != SEC_E_OK) {
    if (clientCert != nullptr)
      throw ETlsError("cannot use the client certificate (TLS_CLIENT_CERT, TLS_CLIENT_KEY): " + StatusText(status));
    throw ETlsError("cannot start TLS: " + StatusText(status));
  }
  // Set before the check below can throw, so that the destructor still frees the handle.
  FHave = true;
  SecPkgCred_SupportedProtocols protocols{};
  // If the query fails or reports nothing, FHasTls13 keeps its initial true.
  if (QueryCredentialsAttributesW(&FHandle, SECPKG_ATTR_SUPPORTED_PROTOCOLS, &protocols) == SEC_E_OK &&
      protocols.grbitProtocol != 0) {
    FHasTls13 = (protocols.grbitProtocol & SP_PROT_TLS1_3_CLIENT) != 0;
    if (min == TTlsVersion::V1_3 && !FHasTls13) throw ETlsError("TLS_MIN_VERSION: this system's SChannel has no TLS 1.3");
  }
}

} // namespace schannel
} // namespace tavrel
