// TLS sessions over SChannel (SSPI), client side only: the handshake, the records and the close are
// SChannel's, driven through memory buffers; SChannel never touches the socket.
//
// SChannel is told to leave the certificate alone (SCH_CRED_MANUAL_CRED_VALIDATION): this file checks
// it after the handshake, as a browser does and in the same words as the OpenSSL side: the chain up
// to a trusted root (the system's store, or only the roots of TLS_CA_FILE, kept in a store in memory),
// the validity dates, the server's name or IP address against the certificate, and a negotiated
// version no lower than the minimum. The server's handshake records that travel in clear (its hello,
// its alerts) are read on the way in, so that an old SMSC or a refusal is named rather than reported
// as an SSPI status.
//
// A client certificate is read from PEM files, as on Linux: the certificate, and an RSA key (PKCS#8
// "PRIVATE KEY" or PKCS#1 "RSA PRIVATE KEY", unencrypted) imported into a key container of its own
// that lives as long as the session. A TLS server is not offered in this build.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <subauth.h>
#define SECURITY_WIN32
// SCH_CREDENTIALS and TLS_PARAMETERS (the credentials that can offer TLS 1.3).
#define SCHANNEL_USE_BLACKLISTS
#include <schannel.h>
#include <security.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/tls.h"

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

namespace {

// ---- text ----

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Utf8(const wchar_t* text) {
  if (text == nullptr || *text == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::string Hex(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", value);
  return text;
}

// The system's words for an SSPI or certificate status, one line.
std::string StatusText(long status) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n > 0 ? Utf8(text) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out.empty() ? Hex(static_cast<unsigned long>(status)) : out + " (" + Hex(static_cast<unsigned long>(status)) + ")";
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

int WireVersion(TTlsVersion version) {
  switch (version) {
    case TTlsVersion::V1_0: return 0x0301;
    case TTlsVersion::V1_1: return 0x0302;
    case TTlsVersion::V1_2: return 0x0303;
    case TTlsVersion::V1_3: return 0x0304;
  }
  return 0x0303;
}

// SChannel's protocol bits for the client, from the given version up.
DWORD ClientProtocolsFrom(TTlsVersion min) {
  DWORD bits = 0;
  if (min <= TTlsVersion::V1_0) bits |= SP_PROT_TLS1_0_CLIENT;
  if (min <= TTlsVersion::V1_1) bits |= SP_PROT_TLS1_1_CLIENT;
  if (min <= TTlsVersion::V1_2) bits |= SP_PROT_TLS1_2_CLIENT;
  return bits | SP_PROT_TLS1_3_CLIENT;
}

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

// "2025-01-31 23:59 UTC"
std::string TimeText(const FILETIME& time) {
  SYSTEMTIME t{};
  if (!FileTimeToSystemTime(&time, &t)) return "an unreadable date";
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u UTC", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
  return text;
}

std::string ReadFileText(const std::string& path, bool& ok) {
  std::ifstream in(Wide(path).c_str(), std::ios::binary);
  ok = static_cast<bool>(in);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The DER blocks of a PEM text with their labels ("CERTIFICATE", "PRIVATE KEY", ...), in order.
std::vector<std::pair<std::string, std::vector<BYTE>>> PemBlocks(const std::string& text) {
  std::vector<std::pair<std::string, std::vector<BYTE>>> blocks;
  std::size_t at = 0;
  for (;;) {
    const std::size_t begin = text.find("-----BEGIN ", at);
    if (begin == std::string::npos) break;
    const std::size_t labelEnd = text.find("-----", begin + 11);
    if (labelEnd == std::string::npos) break;
    const std::string label = text.substr(begin + 11, labelEnd - begin - 11);
    const std::string endMark = "-----END " + label + "-----";
    const std::size_t end = text.find(endMark, labelEnd);
    if (end == std::string::npos) break;
    const std::string pem = text.substr(begin, end + endMark.size() - begin);
    DWORD size = 0;
    if (CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                             nullptr, nullptr)) {
      std::vector<BYTE> der(size);
      if (CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                               &size, nullptr, nullptr)) {
        der.resize(size);
        blocks.emplace_back(label, std::move(der));
      }
    }
    at = end + endMark.size();
  }
  return blocks;
}

// ---- handles ----

struct TCertStore {
  HCERTSTORE H = nullptr;
  TCertStore() = default;
  explicit TCertStore(HCERTSTORE h) : H(h) {}
  ~TCertStore() {
    if (H != nullptr) CertCloseStore(H, 0);
  }
  TCertStore(const TCertStore&) = delete;
  TCertStore& operator=(const TCertStore&) = delete;
};

struct TCertContext {
  PCCERT_CONTEXT H = nullptr;
  TCertContext() = default;
  explicit TCertContext(PCCERT_CONTEXT h) : H(h) {}
  ~TCertContext() {
    if (H != nullptr) CertFreeCertificateContext(H);
  }
  TCertContext(const TCertContext&) = delete;
  TCertContext& operator=(const TCertContext&) = delete;
};

struct TChain {
  PCCERT_CHAIN_CONTEXT H = nullptr;
  ~TChain() {
    if (H != nullptr) CertFreeCertificateChain(H);
  }
};

struct TLocalMemory {
  void* H = nullptr;
  ~TLocalMemory() {
    if (H != nullptr) LocalFree(H);
  }
};

// A key container made for one client certificate's key, removed with it.
class TKeyContainer {
public:
  TKeyContainer() = default;
  ~TKeyContainer() {
    if (FProv != 0) CryptReleaseContext(FProv, 0);
    if (!FName.empty()) {
      HCRYPTPROV gone = 0;
      CryptAcquireContextW(&gone, FName.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET);
    }
  }
  TKeyContainer(const TKeyContainer&) = delete;
  TKeyContainer& operator=(const TKeyContainer&) = delete;

  // False when no container could be made.
  bool Create() {
    static std::atomic<unsigned> counter{0};
    wchar_t name[96];
    std::swprintf(name, 96, L"tavrel-tls-%lu-%u-%llu", GetCurrentProcessId(), counter.fetch_add(1),
                  static_cast<unsigned long long>(GetTickCount64()));
    if (!CryptAcquireContextW(&FProv, name, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET)) return false;
    FName = name;
    return true;
  }
  HCRYPTPROV Prov() const { return FProv; }
  const std::wstring& Name() const { return FName; }

private:
  HCRYPTPROV FProv = 0;
  std::wstring FName;
};

// ---- certificate names ----

std::string IpText(const CRYPT_DATA_BLOB& ip) {
  char text[64];
  if (ip.cbData == 4) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip.pbData[0], ip.pbData[1], ip.pbData[2], ip.pbData[3]);
    return text;
  }
  std::string out;
  for (DWORD i = 0; i + 1 < ip.cbData; i += 2) {
    std::snprintf(text, sizeof text, "%s%x", i ? ":" : "", (ip.pbData[i] << 8) | ip.pbData[i + 1]);
    out += text;
  }
  return out;
}

struct TCertNames {
  std::vector<std::string> Dns;
  std::vector<std::vector<BYTE>> Ips;
  std::string Shown;  // as a user reads them: "localhost, 127.0.0.1"
  std::string CommonName;
};

std::string CommonName(PCCERT_CONTEXT cert, bool issuer) {
  wchar_t name[512];
  const DWORD n = CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, issuer ? CERT_NAME_ISSUER_FLAG : 0,
                                     const_cast<char*>(szOID_COMMON_NAME), name, 512);
  return n > 1 ? Utf8(name) : std::string();
}

// "'Tavrel Test CA'", or the whole name when it has no common name.
std::string SubjectText(PCCERT_CONTEXT cert, bool issuer) {
  const std::string cn = CommonName(cert, issuer);
  if (!cn.empty()) return "'" + cn + "'";
  wchar_t name[512];
  const DWORD n = CertGetNameStringW(cert, CERT_NAME_RDN_TYPE, issuer ? CERT_NAME_ISSUER_FLAG : 0, nullptr, name, 512);
  return n > 1 ? "'" + Utf8(name) + "'" : "an unnamed certificate";
}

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
      const auto* alt = static_cast<const CERT_ALT_NAME_INFO*>(decoded.H);
      for (DWORD i = 0; i < alt->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = alt->rgAltEntry[i];
        std::string one;
        if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
          one = Utf8(entry.pwszDNSName);
          if (!one.empty()) names.Dns.push_back(one);
        } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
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
  if (!pattern.empty() && pattern.back() == '.') pattern.pop_back();
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (pattern.size() > 2 && pattern[0] == '*' && pattern[1] == '.') {
    const std::size_t dot = host.find('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string rest = pattern.substr(2);
    if (rest.find('.') == std::string::npos) return false;  // "*.com" stands for nothing
    return SameNoCase(host.substr(dot + 1), rest);
  }
  return SameNoCase(pattern, host);
}

// The address a name writes, if it is an IPv4 or IPv6 literal.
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

// The certificate stands for the name: an IP address against its IP entries, a host name against its
// DNS entries (its common name only when it has none), as OpenSSL's host check does.
bool NameMatches(const TCertNames& names, const std::string& serverName) {
  std::vector<BYTE> ip;
  if (IpLiteral(serverName, ip)) {
    for (const auto& one : names.Ips)
      if (one == ip) return true;
    return false;
  }
  for (const auto& dns : names.Dns)
    if (DnsMatches(dns, serverName)) return true;
  return names.Dns.empty() && !names.CommonName.empty() && DnsMatches(names.CommonName, serverName);
}

// ---- the server's clear records ----

// Reads the records the server sends before encryption starts: the version its hello chose and the
// first alert. Records may arrive in any pieces.
class TClearRecords {
public:
  void Add(const char* data, std::size_t count) {
    if (FDone) return;
    FBuffer.append(data, count);
    while (!FDone && FBuffer.size() >= 5) {
      const auto* b = reinterpret_cast<const unsigned char*>(FBuffer.data());
      if (!FSawFirst) {
        FSawFirst = true;
        if (b[0] < 20 || b[0] > 23 || b[1] != 3) {
          FNotTls = true;
          FDone = true;
          return;
        }
      }
      const std::size_t length = (static_cast<std::size_t>(b[3]) << 8) | b[4];
      if (FBuffer.size() < 5 + length) return;
      Record(b[0], b + 5, length);
      FBuffer.erase(0, 5 + length);
    }
  }
  bool NotTls() const { return FNotTls; }
  int ServerHelloVersion() const { return FServerHelloVersion; }
  int Alert() const { return FAlert; }
  // The server asked for the client's certificate (seen in clear up to TLS 1.2).
  bool CertificateRequest() const { return FCertificateRequest; }

private:
  void Record(int type, const unsigned char* p, std::size_t n) {
    if (type == 21 && n >= 2) {
      if (FAlert < 0) FAlert = p[1];
      return;
    }
    // The server's ChangeCipherSpec: what follows is encrypted (under TLS 1.2; TLS 1.3 sends one
    // only for compatibility, after its hello).
    if (type == 20 && FServerHelloVersion != 0) {
      FDone = true;
      return;
    }
    if (type != 22) return;
    FHandshake.append(reinterpret_cast<const char*>(p), n);
    // Handshake messages may share a record or span several.
    while (!FDone && FHandshake.size() >= 4) {
      const auto* h = reinterpret_cast<const unsigned char*>(FHandshake.data());
      const std::size_t length = (static_cast<std::size_t>(h[1]) << 16) | (h[2] << 8) | h[3];
      if (FHandshake.size() < 4 + length) return;
      if (h[0] == 2) ServerHello(h + 4, length);
      if (h[0] == 13) FCertificateRequest = true;
      FHandshake.erase(0, 4 + length);
    }
  }

  void ServerHello(const unsigned char* h, std::size_t length) {
    if (length < 2) return;
    FServerHelloVersion = (h[0] << 8) | h[1];
    // TLS 1.3 names itself in the supported_versions extension; the legacy field says 1.2.
    std::size_t at = 2 + 32;
    if (at < length) at += 1 + h[at];  // session id
    at += 2 + 1;                        // cipher suite, compression
    if (at + 2 <= length) {
      std::size_t extEnd = at + 2 + ((h[at] << 8) | h[at + 1]);
      if (extEnd > length) extEnd = length;
      at += 2;
      while (at + 4 <= extEnd) {
        const int type = (h[at] << 8) | h[at + 1];
        const std::size_t len = (h[at + 2] << 8) | h[at + 3];
        if (type == 43 && len == 2 && at + 6 <= extEnd) FServerHelloVersion = (h[at + 4] << 8) | h[at + 5];
        at += 4 + len;
      }
    }
    if (FServerHelloVersion == 0x0304) FDone = true;  // the rest of its handshake is encrypted
  }

  std::string FBuffer;     // bytes of a record not yet whole
  std::string FHandshake;  // handshake messages until they are whole
  bool FSawFirst = false;
  bool FNotTls = false;
  bool FDone = false;
  bool FCertificateRequest = false;
  int FServerHelloVersion = 0;
  int FAlert = -1;
};

// ---- the session ----

class TSchannelSession final : public TTlsSession {
public:
  TSchannelSession() = default;

  ~TSchannelSession() override {
    if (FHaveContext) DeleteSecurityContext(&FContext);
    if (FHaveCredentials) FreeCredentialsHandle(&FCredentials);
  }

  TSchannelSession(const TSchannelSession&) = delete;
  TSchannelSession& operator=(const TSchannelSession&) = delete;

  void SetUp(const TTlsClientSettings& settings) {
    FServerName = settings.ServerName;
    FMinVersion = settings.MinVersion;
    FVerify = settings.Verify;
    if (FVerify && !settings.CaFile.empty()) LoadRoots(settings.CaFile);
    LoadClientCertificate(settings.ClientCertFile, settings.ClientKeyFile);
    AcquireCredentials();
    // An IP address is never sent as SNI (RFC 6066 allows host names only).
    std::vector<BYTE> ip;
    if (!FServerName.empty() && !IpLiteral(FServerName, ip)) FTargetName = Wide(FServerName);
  }

  TStep Handshake() override {
    if (!FError.empty()) return TStep::Failed;
    if (FHandshakeDone) return TStep::Done;
    if (FClear.NotTls()) return Fail("the SMSC did not answer in TLS (a plain-text port?)");
    for (;;) {
      if (FHaveContext && FIn.empty()) return TStep::NeedInput;
      SecBuffer in[2] = {{static_cast<unsigned long>(FIn.size()), SECBUFFER_TOKEN, FIn.data()},
                         {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
      SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
      SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
      unsigned long attributes = 0;
      const SECURITY_STATUS status = InitializeSecurityContextW(
          &FCredentials, FHaveContext ? &FContext : nullptr,
          FTargetName.empty() ? nullptr : const_cast<wchar_t*>(FTargetName.c_str()), FRequest, 0, 0,
          FHaveContext ? &inDesc : nullptr, 0, FHaveContext ? nullptr : &FContext, &outDesc, &attributes, nullptr);
      const bool first = !FHaveContext;
      if (first && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK)) FHaveContext = true;
      if (out[0].pvBuffer != nullptr) {
        FOut.append(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer);
        FreeContextBuffer(out[0].pvBuffer);
      }
      if (status == SEC_E_INCOMPLETE_MESSAGE) return TStep::NeedInput;
      if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
        // The server asks for a certificate and there is none: go on without (it says whether it
        // minds), with the same input; once.
        if (FRequest & ISC_REQ_USE_SUPPLIED_CREDS)
          return Fail("the SMSC requires a client certificate (TLS_CLIENT_CERT, TLS_CLIENT_KEY)");
        FCertificateRequested = true;
        FRequest |= ISC_REQ_USE_SUPPLIED_CREDS;
        continue;
      }
      if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) return Fail(HandshakeFailure(status));
      if (!first) KeepExtra(in[1]);
      if (status == SEC_E_OK) {
        FHandshakeDone = true;
        return AfterHandshake();
      }
      if (first) return TStep::NeedInput;
    }
  }

  void Feed(const void* data, std::size_t count) override {
    if (!FHandshakeDone) FClear.Add(static_cast<const char*>(data), count);
    FIn.append(static_cast<const char*>(data), count);
  }

  std::string TakeOutput() override {
    std::string out;
    out.swap(FOut);
    return out;
  }

  bool Decrypt(std::string& plain) override {
    if (!FError.empty()) return false;
    // Before the handshake is over (the stream ended during it), what came is still handshake.
    if (!FHandshakeDone) return Handshake() != TStep::Failed;
    while (!FIn.empty() && !FPeerClosed) {
      SecBuffer buffers[4] = {{static_cast<unsigned long>(FIn.size()), SECBUFFER_DATA, FIn.data()},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
      const SECURITY_STATUS status = DecryptMessage(&FContext, &desc, 0, nullptr);
      if (status == SEC_E_INCOMPLETE_MESSAGE) return true;
      if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED && status != SEC_I_RENEGOTIATE) {
        FError = SessionFailure(status);
        return false;
      }
      FSawRecord = true;
      std::string extra;
      bool haveExtra = false;
      for (const SecBuffer& b : buffers) {
        if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0)
          plain.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
        if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0) {
          extra.assign(FIn.data() + FIn.size() - b.cbBuffer, b.cbBuffer);
          haveExtra = true;
        }
      }
      if (haveExtra) FIn.swap(extra); else FIn.clear();
      if (status == SEC_I_CONTEXT_EXPIRED) FPeerClosed = true;  // close_notify
      if (status == SEC_I_RENEGOTIATE && !PostHandshake()) return false;
    }
    return true;
  }

  bool PeerClosed() const override { return FPeerClosed; }

  void Encrypt(const void* data, std::size_t count) override {
    if (!FError.empty()) throw ETlsError(FError);
    if (!FHandshakeDone) throw ETlsError("the TLS handshake is not done");
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
      const std::size_t chunk = count < FSizes.cbMaximumMessage ? count : FSizes.cbMaximumMessage;
      std::string record(FSizes.cbHeader + chunk + FSizes.cbTrailer, '\0');
      std::memcpy(&record[FSizes.cbHeader], p, chunk);
      SecBuffer buffers[4] = {{FSizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                              {static_cast<unsigned long>(chunk), SECBUFFER_DATA, record.data() + FSizes.cbHeader},
                              {FSizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + FSizes.cbHeader + chunk},
                              {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
      const SECURITY_STATUS status = EncryptMessage(&FContext, 0, &desc, 0);
      if (status != SEC_E_OK) {
        FError = "the TLS session failed: " + StatusText(status);
        throw ETlsError(FError);
      }
      // The trailer may be shorter than its maximum: the three parts follow each other.
      FOut.append(record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer);
      FOut.append(static_cast<const char*>(buffers[2].pvBuffer), buffers[2].cbBuffer);
      p += chunk;
      count -= chunk;
    }
  }

  void Shutdown() override {
    if (!FHandshakeDone || !FError.empty() || FShutdown) return;
    FShutdown = true;
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
    if (ApplyControlToken(&FContext, &controlDesc) != SEC_E_OK) return;
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    unsigned long attributes = 0;
    InitializeSecurityContextW(&FCredentials, &FContext, nullptr, FRequest, 0, 0, nullptr, 0, nullptr, &outDesc,
                               &attributes, nullptr);
    if (out.pvBuffer != nullptr) {
      FOut.append(static_cast<const char*>(out.pvBuffer), out.cbBuffer);
      FreeContextBuffer(out.pvBuffer);
    }
  }

  std::string Error() const override { return FError; }

  std::string Description() const override { return FHandshakeDone && FError.empty() ? FDescription : std::string(); }

  bool AwaitsVerdict() const override {
    // Under TLS 1.3 the server's certificate request is encrypted: a session that offers a
    // certificate waits for the verdict as one that was asked for it.
    return FHandshakeDone && FVersion == 0x0304 && (FCertificateRequested || FClientCert.H != nullptr);
  }

private:
  TStep Fail(const std::string& reason) {
    if (FError.empty()) FError = reason;
    return TStep::Failed;
  }

  void KeepExtra(const SecBuffer& extra) {
    if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer > 0 && extra.cbBuffer <= FIn.size())
      FIn.erase(0, FIn.size() - extra.cbBuffer);
    else
      FIn.clear();
  }

  void LoadRoots(const std::string& file) {
    bool ok = false;
    const std::string text = ReadFileText(file, ok);
    if (!ok) throw ETlsError("cannot read the CA file '" + file + "' (TLS_CA_FILE): it cannot be opened");
    FRoots.H = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    if (FRoots.H == nullptr) throw ETlsError("cannot start TLS: " + StatusText(static_cast<long>(GetLastError())));
    int added = 0;
    for (const auto& [label, der] : PemBlocks(text)) {
      if (label != "CERTIFICATE" && label != "TRUSTED CERTIFICATE") continue;
      if (CertAddEncodedCertificateToStore(FRoots.H, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                           CERT_STORE_ADD_USE_EXISTING, nullptr))
        ++added;
    }
    if (added == 0) throw ETlsError("cannot read the CA file '" + file + "' (TLS_CA_FILE): no PEM certificate in it");
  }

  void LoadClientCertificate(const std::string& cert, const std::string& key) {
    if (cert.empty() && key.empty()) return;
    if (cert.empty() || key.empty())
      throw ETlsError(std::string(cert.empty() ? "TLS_CLIENT_CERT" : "TLS_CLIENT_KEY") +
                      " is missing: TLS_CLIENT_CERT and TLS_CLIENT_KEY go together");
    bool ok = false;
    const std::string certText = ReadFileText(cert, ok);
    if (!ok) throw ETlsError("cannot read the certificate '" + cert + "' (TLS_CLIENT_CERT): it cannot be opened");
    for (const auto& [label, der] : PemBlocks(certText)) {
      if (label != "CERTIFICATE") continue;
      FClientCert.H = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
      break;
    }
    if (FClientCert.H == nullptr)
      throw ETlsError("cannot read the certificate '" + cert + "' (TLS_CLIENT_CERT): no PEM certificate in it");

    const std::string keyText = ReadFileText(key, ok);
    if (!ok) throw ETlsError("cannot read the key '" + key + "' (TLS_CLIENT_KEY): it cannot be opened");
    std::vector<BYTE> rsa;
    for (const auto& [label, der] : PemBlocks(keyText)) {
      if (label == "RSA PRIVATE KEY") rsa = der;
      if (label == "PRIVATE KEY") rsa = RsaKeyOfPkcs8(der);
      if (label == "ENCRYPTED PRIVATE KEY")
        throw ETlsError("cannot read the key '" + key + "' (TLS_CLIENT_KEY): it is encrypted; give it without a passphrase");
      if (label == "EC PRIVATE KEY")
        throw ETlsError("cannot read the key '" + key + "' (TLS_CLIENT_KEY): only RSA keys are supported on Windows");
      if (!rsa.empty()) break;
    }
    if (rsa.empty()) throw ETlsError("cannot read the key '" + key + "' (TLS_CLIENT_KEY): no RSA private key in it");
    TLocalMemory blob;
    DWORD blobSize = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, PKCS_RSA_PRIVATE_KEY, rsa.data(),
                             static_cast<DWORD>(rsa.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr, &blob.H, &blobSize))
      throw ETlsError("cannot read the key '" + key + "' (TLS_CLIENT_KEY): " + StatusText(static_cast<long>(GetLastError())));
    if (!FKey.Create())
      throw ETlsError("cannot keep the key '" + key + "' (TLS_CLIENT_KEY): " + StatusText(static_cast<long>(GetLastError())));
    HCRYPTKEY imported = 0;
    if (!CryptImportKey(FKey.Prov(), static_cast<const BYTE*>(blob.H), blobSize, 0, 0, &imported))
      throw ETlsError("cannot read the key '" + key + "' (TLS_CLIENT_KEY): " + StatusText(static_cast<long>(GetLastError())));
    CryptDestroyKey(imported);
    // The key must be the certificate's.
    DWORD infoSize = 0;
    CryptExportPublicKeyInfo(FKey.Prov(), AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &infoSize);
    std::vector<BYTE> info(infoSize);
    if (infoSize == 0 ||
        !CryptExportPublicKeyInfo(FKey.Prov(), AT_KEYEXCHANGE, X509_ASN_ENCODING,
                                  reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(info.data()), &infoSize) ||
        !CertComparePublicKeyInfo(X509_ASN_ENCODING, reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(info.data()),
                                  &FClientCert.H->pCertInfo->SubjectPublicKeyInfo))
      throw ETlsError("the key '" + key + "' does not belong to the certificate '" + cert + "'");
    CRYPT_KEY_PROV_INFO provInfo{};
    provInfo.pwszContainerName = const_cast<wchar_t*>(FKey.Name().c_str());
    provInfo.pwszProvName = const_cast<wchar_t*>(MS_ENH_RSA_AES_PROV_W);
    provInfo.dwProvType = PROV_RSA_AES;
    provInfo.dwKeySpec = AT_KEYEXCHANGE;
    if (!CertSetCertificateContextProperty(FClientCert.H, CERT_KEY_PROV_INFO_PROP_ID, 0, &provInfo))
      throw ETlsError("cannot use the key '" + key + "' (TLS_CLIENT_KEY): " + StatusText(static_cast<long>(GetLastError())));
  }

  // The RSAPrivateKey inside a PKCS#8 PrivateKeyInfo: SEQUENCE { INTEGER, SEQUENCE { OID, ... },
  // OCTET STRING { RSAPrivateKey } }. Empty when it is not that.
  static std::vector<BYTE> RsaKeyOfPkcs8(const std::vector<BYTE>& der) {
    std::size_t at = 0;
    // Reads a tag and its length; the content starts at `at` afterwards.
    const auto header = [&](BYTE tag, std::size_t& length) {
      if (at + 2 > der.size() || der[at] != tag) return false;
      std::size_t n = der[at + 1];
      at += 2;
      if (n & 0x80) {
        const std::size_t bytes = n & 0x7f;
        if (bytes == 0 || bytes > 4 || at + bytes > der.size()) return false;
        n = 0;
        for (std::size_t i = 0; i < bytes; ++i) n = (n << 8) | der[at++];
      }
      length = n;
      return at + n <= der.size();
    };
    std::size_t length = 0;
    if (!header(0x30, length)) return {};
    if (!header(0x02, length)) return {};
    at += length;
    if (!header(0x30, length)) return {};
    static const BYTE rsaOid[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
    if (length < sizeof rsaOid || std::memcmp(&der[at], rsaOid, sizeof rsaOid) != 0) return {};
    at += length;
    if (!header(0x04, length)) return {};
    return std::vector<BYTE>(der.begin() + static_cast<std::ptrdiff_t>(at),
                             der.begin() + static_cast<std::ptrdiff_t>(at + length));
  }

  void AcquireCredentials() {
    PCCERT_CONTEXT certs[1] = {FClientCert.H};
    const DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    // SCH_CREDENTIALS (Windows 10 1809 and later) is the one that offers TLS 1.3; older systems know
    // only SCHANNEL_CRED.
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols = ~ClientProtocolsFrom(FMinVersion) & (SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT |
                                                                          SP_PROT_TLS1_1_CLIENT | SP_PROT_TLS1_2_CLIENT);
    SCH_CREDENTIALS modern{};
    modern.dwVersion = SCH_CREDENTIALS_VERSION;
    modern.dwFlags = flags;
    modern.cCreds = FClientCert.H != nullptr ? 1 : 0;
    modern.paCred = FClientCert.H != nullptr ? certs : nullptr;
    modern.cTlsParameters = 1;
    modern.pTlsParameters = &parameters;
    TimeStamp expiry{};
    SECURITY_STATUS status = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                                       nullptr, &modern, nullptr, nullptr, &FCredentials, &expiry);
    if (status != SEC_E_OK) {
      SCHANNEL_CRED classic{};
      classic.dwVersion = SCHANNEL_CRED_VERSION;
      classic.dwFlags = flags;
      classic.cCreds = modern.cCreds;
      classic.paCred = modern.paCred;
      classic.grbitEnabledProtocols = ClientProtocolsFrom(FMinVersion);
      status = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                         &classic, nullptr, nullptr, &FCredentials, &expiry);
      // A system that has no TLS 1.3 refuses the whole set with it.
      if (status != SEC_E_OK && FMinVersion < TTlsVersion::V1_3) {
        classic.grbitEnabledProtocols &= ~static_cast<DWORD>(SP_PROT_TLS1_3_CLIENT);
        status = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                           &classic, nullptr, nullptr, &FCredentials, &expiry);
      }
    }
    if (status != SEC_E_OK) {
      if (FClientCert.H != nullptr)
        throw ETlsError("cannot use the client certificate (TLS_CLIENT_CERT, TLS_CLIENT_KEY): " + StatusText(status));
      throw ETlsError("cannot start TLS: " + StatusText(status));
    }
    FHaveCredentials = true;
    SecPkgCred_SupportedProtocols protocols{};
    if (QueryCredentialsAttributesW(&FCredentials, SECPKG_ATTR_SUPPORTED_PROTOCOLS, &protocols) == SEC_E_OK &&
        protocols.grbitProtocol != 0) {
      FHasTls13 = (protocols.grbitProtocol & SP_PROT_TLS1_3_CLIENT) != 0;
      if (FMinVersion == TTlsVersion::V1_3 && !FHasTls13)
        throw ETlsError("TLS_MIN_VERSION: this system's SChannel has no TLS 1.3");
    }
  }

  TStep AfterHandshake() {
    SecPkgContext_ConnectionInfo connection{};
    if (QueryContextAttributesW(&FContext, SECPKG_ATTR_CONNECTION_INFO, &connection) == SEC_E_OK)
      FVersion = WireVersionOfProtocol(connection.dwProtocol);
    if (FVersion == 0) FVersion = FClear.ServerHelloVersion();
    // SChannel was told the minimum; a session below it is refused all the same.
    if (FVersion != 0 && FVersion < WireVersion(FMinVersion))
      return Fail("the SMSC offered " + WireVersionName(FVersion) + "; " + TlsVersionName(FMinVersion) +
                  " is the minimum (TLS_MIN_VERSION)");
    if (QueryContextAttributesW(&FContext, SECPKG_ATTR_STREAM_SIZES, &FSizes) != SEC_E_OK)
      return Fail("the TLS handshake failed: no record sizes");
    if (FVerify) {
      const std::string failure = VerifyServer();
      if (!failure.empty()) return Fail(failure);
    }
    FDescription = WireVersionName(FVersion) + ", " + CipherName(connection);
    return TStep::Done;
  }

  // After the handshake, a message of it (a TLS 1.3 ticket or key update) SChannel hands back.
  bool PostHandshake() {
    SecBuffer in[2] = {{static_cast<unsigned long>(FIn.size()), SECBUFFER_TOKEN, FIn.empty() ? nullptr : FIn.data()},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
    unsigned long attributes = 0;
    const SECURITY_STATUS status =
        InitializeSecurityContextW(&FCredentials, &FContext, FTargetName.empty() ? nullptr : const_cast<wchar_t*>(FTargetName.c_str()),
                                   FRequest, 0, 0, &inDesc, 0, nullptr, &outDesc, &attributes, nullptr);
    if (out[0].pvBuffer != nullptr) {
      FOut.append(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer);
      FreeContextBuffer(out[0].pvBuffer);
    }
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
      FError = SessionFailure(status);
      return false;
    }
    KeepExtra(in[1]);
    return true;
  }

  std::string CipherName(const SecPkgContext_ConnectionInfo& connection) {
    SecPkgContext_CipherInfo cipher{};
    cipher.dwVersion = SECPKGCONTEXT_CIPHERINFO_V1;
    if (QueryContextAttributesW(&FContext, SECPKG_ATTR_CIPHER_INFO, &cipher) == SEC_E_OK) {
      if (const char* known = SuiteName(cipher.dwCipherSuite)) return known;
      std::string name = Utf8(cipher.szCipherSuite);
      // Wine's spells the MAC of an AEAD suite "<unknown>" and gives no number: the hash is known.
      if (const std::size_t unknown = name.find("<unknown>"); unknown != std::string::npos) {
        std::string hash = Utf8(cipher.szHash);
        if (hash.empty() || hash.find('<') != std::string::npos) hash = HashName(connection.aiHash);
        name = hash.empty() ? std::string() : name.substr(0, unknown) + hash;
      }
      if (!name.empty()) return name;
      if (cipher.dwCipherSuite != 0) {
        char text[32];
        std::snprintf(text, sizeof text, "cipher suite 0x%04lX", static_cast<unsigned long>(cipher.dwCipherSuite));
        return text;
      }
    }
    switch (connection.aiCipher) {
      case CALG_AES_128: return "AES 128";
      case CALG_AES_256: return "AES 256";
      case CALG_3DES: return "3DES";
    }
    return "cipher " + Hex(connection.aiCipher);
  }

  static std::string HashName(ALG_ID hash) {
    switch (hash) {
      case CALG_SHA_256: return "SHA256";
      case CALG_SHA_384: return "SHA384";
      case CALG_SHA_512: return "SHA512";
      case CALG_SHA1: return "SHA";
    }
    return std::string();
  }

  // The IANA names of the suites SChannel negotiates today.
  static const char* SuiteName(DWORD suite) {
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
    return nullptr;
  }

  // The server's certificate as a browser checks it; "" when it passes, else the one line.
  std::string VerifyServer() {
    PCCERT_CONTEXT remote = nullptr;
    if (QueryContextAttributesW(&FContext, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote) != SEC_E_OK || remote == nullptr)
      return "not trusted: the SMSC sent no certificate";
    TCertContext leaf(remote);
    const TCertNames names = CertificateNames(leaf.H);

    // The server's chain, with the roots of TLS_CA_FILE beside it when there is one.
    TCertStore extra(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (extra.H == nullptr) return "the TLS handshake failed: " + StatusText(static_cast<long>(GetLastError()));
    if (leaf.H->hCertStore != nullptr) CertAddStoreToCollection(extra.H, leaf.H->hCertStore, 0, 0);
    if (FRoots.H != nullptr) CertAddStoreToCollection(extra.H, FRoots.H, 0, 0);
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    LPSTR serverAuth[] = {const_cast<char*>(szOID_PKIX_KP_SERVER_AUTH)};
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = serverAuth;
    const DWORD chainFlags = FRoots.H != nullptr ? CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE : 0;
    TChain chain;
    if (!CertGetCertificateChain(nullptr, leaf.H, nullptr, extra.H, &para, chainFlags, nullptr, &chain.H) ||
        chain.H->cChain == 0 || chain.H->rgpChain[0]->cElement == 0)
      return "not trusted: the certificate for " + names.Shown + " cannot be checked: " +
             StatusText(static_cast<long>(GetLastError()));
    const CERT_SIMPLE_CHAIN* simple = chain.H->rgpChain[0];
    const DWORD count = simple->cElement;
    PCCERT_CONTEXT top = simple->rgpElement[count - 1]->pCertContext;
    const DWORD topStatus = simple->rgpElement[count - 1]->TrustStatus.dwErrorStatus;
    const bool topSelfSigned =
        (simple->rgpElement[count - 1]->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED) != 0 ||
        CertCompareCertificateName(X509_ASN_ENCODING, &top->pCertInfo->Subject, &top->pCertInfo->Issuer);

    // 1. A trusted root at the top: with TLS_CA_FILE one of its certificates, else the system's.
    bool trusted;
    if (FRoots.H != nullptr) {
      TCertContext found(CertFindCertificateInStore(FRoots.H, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, top, nullptr));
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
      const LONG when = CertVerifyTimeValidity(nullptr, cert->pCertInfo);
      if (when > 0 || (errors & CERT_TRUST_IS_NOT_TIME_VALID) != 0) {
        if (when < 0) return whose + " is not valid before " + TimeText(cert->pCertInfo->NotBefore);
        return whose + " expired on " + TimeText(cert->pCertInfo->NotAfter);
      }
      if (when < 0) return whose + " is not valid before " + TimeText(cert->pCertInfo->NotBefore);
    }
    // 3. The name the session was opened for.
    if (!FServerName.empty() && !NameMatches(names, FServerName))
      return "certificate for " + names.Shown + " does not match " + FServerName;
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
    const std::wstring wideName = Wide(FServerName);
    if (FServerName.empty() || IpLiteral(FServerName, ip)) ssl.fdwChecks |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    else ssl.pwszServerName = const_cast<wchar_t*>(wideName.c_str());
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG | CERT_CHAIN_POLICY_IGNORE_ALL_NOT_TIME_VALID_FLAGS;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS verdict{};
    verdict.cbSize = sizeof verdict;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.H, &policy, &verdict))
      return "not trusted: the certificate for " + names.Shown + " cannot be checked: " +
             StatusText(static_cast<long>(GetLastError()));
    if (verdict.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH))
      return "certificate for " + names.Shown + " does not match " + FServerName;
    if (verdict.dwError != 0)
      return "not trusted: certificate for " + names.Shown + ": " + StatusText(static_cast<long>(verdict.dwError));
    return std::string();
  }

  static std::string TrustErrorText(DWORD errors) {
    if (errors & CERT_TRUST_IS_REVOKED) return "it is revoked";
    if (errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return "it is not for TLS servers (extended key usage)";
    if (errors & CERT_TRUST_INVALID_BASIC_CONSTRAINTS) return "an issuer in its chain is not a CA";
    if (errors & CERT_TRUST_INVALID_NAME_CONSTRAINTS) return "its name is outside its issuer's name constraints";
    if (errors & CERT_TRUST_IS_CYCLIC) return "its chain is a loop";
    return "chain status " + Hex(errors);
  }

  // The one line for a handshake that SChannel ended.
  std::string HandshakeFailure(SECURITY_STATUS status) {
    if (FClear.NotTls()) return "the SMSC did not answer in TLS (a plain-text port?)";
    const std::string minimum = TlsVersionName(FMinVersion);
    const int offered = FClear.ServerHelloVersion();
    if (offered != 0 && offered < WireVersion(FMinVersion))
      return "the SMSC offered " + WireVersionName(offered) + "; " + minimum + " is the minimum (TLS_MIN_VERSION)";
    const int alert = FClear.Alert();
    if (alert == 70 || (offered == 0 && (status == SEC_E_UNSUPPORTED_FUNCTION || status == SEC_E_ALGORITHM_MISMATCH))) {
      // An SChannel without TLS 1.3 (Wine's, older Windows) meets an SMSC that speaks only 1.3 here.
      if (!FHasTls13)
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

  // An alert about the client's certificate, in the OpenSSL side's words; "" for any other.
  std::string ClientCertificateVerdict(int alert) const {
    const bool requested = FCertificateRequested || FClear.CertificateRequest();
    if (alert == 116 || (alert == 40 && requested && FClientCert.H == nullptr))
      return "the SMSC requires a client certificate (TLS_CLIENT_CERT, TLS_CLIENT_KEY)";
    // SChannel leaves out a certificate whose issuer is not among those the server named: the
    // server then ends the handshake as if none had been given.
    if (FClientCert.H != nullptr && (alert == 48 || alert == 42 || alert == 46 || alert == 43 || alert == 45 ||
                                     alert == 49 || (alert == 40 && requested)))
      return "the SMSC refused the client certificate (" + AlertName(alert) + ")";
    return std::string();
  }

  // A failure after the handshake: an alert, a record that does not decrypt.
  std::string SessionFailure(SECURITY_STATUS status) {
    if (FClear.Alert() >= 0) {
      if (const std::string c = ClientCertificateVerdict(FClear.Alert()); !c.empty()) return c;
    }
    // Under TLS 1.3 the verdict on a client certificate comes encrypted, as the first record.
    if (FVersion == 0x0304 && !FSawRecord && (FCertificateRequested || FClientCert.H != nullptr)) {
      if (FClientCert.H == nullptr) return "the SMSC requires a client certificate (TLS_CLIENT_CERT, TLS_CLIENT_KEY)";
      return "the SMSC refused the client certificate (" + StatusText(status) + ")";
    }
    return "the TLS session failed: " + StatusText(status);
  }

  CredHandle FCredentials{};
  CtxtHandle FContext{};
  bool FHaveCredentials = false;
  bool FHaveContext = false;
  unsigned long FRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                           ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR;
  std::string FServerName;
  std::wstring FTargetName;  // SNI; empty for an IP address
  TTlsVersion FMinVersion = TTlsVersion::V1_2;
  bool FVerify = true;
  TCertStore FRoots;          // the roots of TLS_CA_FILE; none: the system's store
  TCertContext FClientCert;   // with its key in FKey
  TKeyContainer FKey;
  TClearRecords FClear;
  std::string FIn;   // fed, not yet taken by SChannel
  std::string FOut;  // for TakeOutput
  SecPkgContext_StreamSizes FSizes{};
  int FVersion = 0;  // negotiated, as on the wire
  std::string FDescription;
  std::string FError;  // the first failure, for good
  bool FHandshakeDone = false;
  bool FCertificateRequested = false;
  bool FSawRecord = false;
  bool FHasTls13 = true;  // the credentials offer TLS 1.3 (not Wine 8's SChannel, nor Windows before 11)
  bool FPeerClosed = false;
  bool FShutdown = false;
};

} // namespace

// The client only: SChannel under Wine cannot serve, and the simulator is the only server here.
bool TlsAvailable() { return true; }

std::unique_ptr<TTlsSession> NewTlsClientSession(const TTlsClientSettings& settings) {
  auto session = std::make_unique<TSchannelSession>();
  session->SetUp(settings);
  return session;
}

std::unique_ptr<TTlsSession> NewTlsServerSession(const TTlsServerSettings&) {
  throw ETlsError("this Windows build has no TLS server (SChannel is used as a client only): serve TLS with the "
                  "Linux simulator or put a TLS front such as stunnel before this one");
}

} // namespace tavrel
