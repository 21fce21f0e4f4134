/*
 * Maps protocol numbers to text and SChannel's protocol bits to wire versions, mostly by fixed
 * switches without state. The version functions meet in the wire number: settings and SChannel's
 * bits are both turned into it, so that they can be compared and then named. CipherName alone asks
 * a live context, and falls back step by step from the suite table to the system's own text, the
 * suite number and finally the bare algorithm.
 */
#include "platform/win32/schannel_protocol_names.h"

#include <cstdio>

#include "platform/win32/schannel_text.h"

namespace tavrel {
namespace schannel {

namespace {

std::string HashName(ALG_ID hash) {
  switch (hash) {
    case CALG_SHA_256: return "SHA256";
    case CALG_SHA_384: return "SHA384";
    case CALG_SHA_512: return "SHA512";
    // Suite names end in plain "SHA" for SHA-1, as in the table below; "SHA1" would not match
    // them.
    case CALG_SHA1: return "SHA";
  }
  return std::string();
}

// The IANA names of the suites SChannel negotiates today.
const char* SuiteName(DWORD suite) {
  switch (suite) {
    case 0x1301: return "TLS_AES_128_GCM_SHA256";
    case 0x1302: return "TLS_AES_256_GCM_SHA384";
    case 0x1303: return "TLS_CHACHA20_POLY1305_SHA256";
    case 0xC02B: return "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256";
    case 0xC02C: return "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384";
    case 0xC02F: return "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256";
    case 0xC030: return "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384";
    case 0xCCA8: return "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256";
    case 0xCCA9: return "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256";
    case 0x009E: return "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256";
    case 0x009F: return "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384";
    case 0x009C: return "TLS_RSA_WITH_AES_128_GCM_SHA256";
    case 0x009D: return "TLS_RSA_WITH_AES_256_GCM_SHA384";
    case 0xC013: return "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA";
    case 0xC014: return "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA";
    case 0xC027: return "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256";
    case 0xC028: return "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384";
    case 0x002F: return "TLS_RSA_WITH_AES_128_CBC_SHA";
    case 0x0035: return "TLS_RSA_WITH_AES_256_CBC_SHA";
  }
  // Null tells CipherName to go on to the system's own name for the suite.
  return nullptr;
}

} // namespace

int WireVersion(TTlsVersion version) {
  switch (version) {
    case TTlsVersion::V1_0: return 0x0301;
    case TTlsVersion::V1_1: return 0x0302;
    case TTlsVersion::V1_2: return 0x0303;
    case TTlsVersion::V1_3: return 0x0304;
  }
  return 0x0303;
}

std::string WireVersionName(int version) {
  switch (version) {
    case 0x0300: return "SSL 3.0";
    case 0x0301: return "TLS 1.0";
    case 0x0302: return "TLS 1.1";
    case 0x0303: return "TLS 1.2";
    case 0x0304: return "TLS 1.3";
  }
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", version);
  return text;
}

// The newest version is tested first, so bits for both TLS 1.2 and 1.3 give 0x0304.
int WireVersionOfProtocol(DWORD protocol) {
  if (protocol & SP_PROT_TLS1_3) return 0x0304;
  if (protocol & SP_PROT_TLS1_2) return 0x0303;
  if (protocol & SP_PROT_TLS1_1) return 0x0302;
  if (protocol & SP_PROT_TLS1_0) return 0x0301;
  if (protocol & SP_PROT_SSL3) return 0x0300;
  return 0;
}

std::string AlertName(int description) {
  switch (description) {
    case 10: return "unexpected message";
    case 20: return "bad record mac";
    case 40: return "handshake failure";
    case 42: return "bad certificate";
    case 43: return "unsupported certificate";
    case 44: return "certificate revoked";
    case 45: return "certificate expired";
    case 46: return "certificate unknown";
    case 47: return "illegal parameter";
    case 48: return "unknown ca";
    case 49: return "access denied";
    case 50: return "decode error";
    case 51: return "decrypt error";
    case 70: return "protocol version";
    case 71: return "insufficient security";
    case 80: return "internal error";
    case 112: return "unrecognized name";
    case 116: return "certificate required";
  }
  return "alert " + std::to_string(description);
}

std::string CipherName(CtxtHandle& context, const SecPkgContext_ConnectionInfo& connection) {
  SecPkgContext_CipherInfo cipher{};
  cipher.dwVersion = SECPKGCONTEXT_CIPHERINFO_V1;
  if (QueryContextAttributesW(&context, SECPKG_ATTR_CIPHER_INFO, &cipher) == SEC_E_OK) {
    // The table goes before the system's text, so a listed suite reads the same whatever that text
    // says.
    if (const char* known = SuiteName(cipher.dwCipherSuite)) return known;
    std::string name = Utf8(cipher.szCipherSuite);
    // Wine's spells the MAC of an AEAD suite "<unknown>" and gives no number: the hash is known.
    if (const std::size_t unknown = name.find("<unknown>"); unknown != std::string::npos) {
      std::string hash = Utf8(cipher.szHash);
      // The system's hash text may be a placeholder too; then the algorithm id from the connection
      // info decides.
      if (hash.empty() || hash.find('<') != std::string::npos) hash = HashName(connection.aiHash);
      // "TLS_AES_256_GCM_<unknown>" with the hash "SHA384" becomes "TLS_AES_256_GCM_SHA384".
      // Without a hash the name is emptied, so that the placeholder is not shown and the fallbacks
      // below take over.
      name = hash.empty() ? std::string() : name.substr(0, unknown) + hash;
    }
    if (!name.empty()) return name;
    if (cipher.dwCipherSuite != 0) {
      char text[32];
      std::snprintf(text, sizeof text, "cipher suite 0x%04lX", static_cast<unsigned long>(cipher.dwCipherSuite));
      return text;
    }
  }
  // Reached when the query failed or gave neither a usable name nor a number. The connection info
  // tells only the bulk cipher, so key exchange and MAC are missing from this text.
  switch (connection.aiCipher) {
    case CALG_AES_128: return "AES 128";
    case CALG_AES_256: return "AES 256";
    case CALG_3DES: return "3DES";
  }
  return "cipher " + Hex(connection.aiCipher);
}

} // namespace schannel
} // namespace tavrel
