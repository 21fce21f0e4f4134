// TLS sessions over OpenSSL, driven through memory BIOs: OpenSSL never touches the socket.
//
// The client verifies as a browser does unless told not to: the chain up to a trusted root (the
// given PEM file or the system's store), the validity dates, the server's name or IP address against
// the certificate's subjectAltName, and a TLS version no lower than the minimum. The first failure is
// turned into one line that names the cause and the certificate it concerns.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>

#include "platform/tls.h"

namespace tavrel {

namespace {

int OpenSslVersion(TTlsVersion version) {
  switch (version) {
    case TTlsVersion::V1_0: return TLS1_VERSION;
    case TTlsVersion::V1_1: return TLS1_1_VERSION;
    case TTlsVersion::V1_2: return TLS1_2_VERSION;
    case TTlsVersion::V1_3: return TLS1_3_VERSION;
  }
  return TLS1_2_VERSION;
}

std::string WireVersionName(int version) {
  switch (version) {
    case SSL3_VERSION: return "SSL 3.0";
    case TLS1_VERSION: return "TLS 1.0";
    case TLS1_1_VERSION: return "TLS 1.1";
    case TLS1_2_VERSION: return "TLS 1.2";
    case TLS1_3_VERSION: return "TLS 1.3";
  }
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", version);
  return text;
}

// The reason of the oldest error in OpenSSL's queue (the first thing that went wrong), and empties it.
std::string TakeErrorReason(unsigned long* code = nullptr) {
  const unsigned long first = ERR_get_error();
  ERR_clear_error();
  if (code != nullptr) *code = first;
  if (first == 0) return std::string();
  const char* reason = ERR_reason_error_string(first);
  if (reason != nullptr) return reason;
  char text[256];
  ERR_error_string_n(first, text, sizeof text);
  return text;
}

// Empties OpenSSL's error queue, so that SSL_get_error judges the next call alone. Clearing walks
// every slot of the queue even when it is empty, which once per record is a tenth of the cost of a
// short record: look first.
void ClearErrors() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}

// "2025-01-31 23:59 UTC"
std::string TimeText(const ASN1_TIME* time) {
  std::tm tm{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return "an unreadable date";
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
  return text;
}

std::string NameEntry(X509_NAME* name, int nid) {
  if (name == nullptr) return std::string();
  const int at = X509_NAME_get_index_by_NID(name, nid, -1);
  if (at < 0) return std::string();
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0) return std::string();
  std::string out(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return out;
}

std::string IpText(const ASN1_OCTET_STRING* ip) {
  const unsigned char* b = ASN1_STRING_get0_data(ip);
  const int n = ASN1_STRING_length(ip);
  char text[64];
  if (n == 4) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
  }
  std::string out;
  for (int i = 0; i + 1 < n; i += 2) {
    std::snprintf(text, sizeof text, "%s%x", i ? ":" : "", (b[i] << 8) | b[i + 1]);
    out += text;
  }
  return out;
}

// The names a certificate stands for, as a user reads them: its subjectAltName entries (DNS names and
// IP addresses), else its common name.
std::string CertificateNames(X509* cert) {
  if (cert == nullptr) return "the server";
  std::string names;
  auto* alt = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (alt != nullptr) {
    for (int i = 0; i < sk_GENERAL_NAME_num(alt); ++i) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(alt, i);
      std::string one;
      if (name->type == GEN_DNS) {
        one.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                   static_cast<std::size_t>(ASN1_STRING_length(name->d.dNSName)));
      } else if (name->type == GEN_IPADD) {
        one = IpText(name->d.iPAddress);
      }
      if (one.empty()) continue;
      names += (names.empty() ? "" : ", ") + one;
    }
    GENERAL_NAMES_free(alt);
  }
  if (names.empty()) names = NameEntry(X509_get_subject_name(cert), NID_commonName);
  return names.empty() ? "an unnamed server" : names;
}

std::string SubjectText(X509_NAME* name) {
  const std::string cn = NameEntry(name, NID_commonName);
  if (!cn.empty()) return "'" + cn + "'";
  char text[256];
  X509_NAME_oneline(name, text, sizeof text);
  return text;
}

class TOpenSslSession final : public TTlsSession {
public:
  explicit TOpenSslSession(bool server) : FServer(server) {
    FContext = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (FContext == nullptr) throw ETlsError("cannot start TLS: " + TakeErrorReason());
  }

  ~TOpenSslSession() override {
    if (FSsl != nullptr) SSL_free(FSsl);  // frees both BIOs
    if (FContext != nullptr) SSL_CTX_free(FContext);
  }

  TOpenSslSession(const TOpenSslSession&) = delete;
  TOpenSslSession& operator=(const TOpenSslSession&) = delete;

  void SetUpClient(const TTlsClientSettings& settings) {
    FServerName = settings.ServerName;
    FMinVersion = settings.MinVersion;
    SetVersions(settings.MinVersion, TTlsVersion::V1_3);
    if (settings.Verify) {
      if (settings.CaFile.empty()) {
        if (SSL_CTX_set_default_verify_paths(FContext) != 1)
          throw ETlsError("cannot load the system's trusted certificates: " + TakeErrorReason());
      } else if (SSL_CTX_load_verify_locations(FContext, settings.CaFile.c_str(), nullptr) != 1) {
        throw ETlsError("cannot read the CA file '" + settings.CaFile + "' (TLS_CA_FILE): " + TakeErrorReason());
      }
      SSL_CTX_set_verify(FContext, SSL_VERIFY_PEER, &TOpenSslSession::VerifyCallback);
    } else {
      SSL_CTX_set_verify(FContext, SSL_VERIFY_NONE, nullptr);
    }
    LoadCertificate(settings.ClientCertFile, settings.ClientKeyFile, "TLS_CLIENT_CERT", "TLS_CLIENT_KEY");
    NewSsl();
    if (!settings.ServerName.empty()) {
      X509_VERIFY_PARAM* param = SSL_get0_param(FSsl);
      // An IP address is checked against the certificate's IP entries and is never sent as SNI
      // (RFC 6066 allows host names only); a name against its DNS entries, wildcards whole labels only.
      const bool isIp = X509_VERIFY_PARAM_set1_ip_asc(param, settings.ServerName.c_str()) == 1;
      ERR_clear_error();
      if (!isIp) {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set1_host(FSsl, settings.ServerName.c_str()) != 1)
          throw ETlsError("TLS_SERVER_NAME '" + settings.ServerName + "' is not a host name");
        SSL_set_tlsext_host_name(FSsl, settings.ServerName.c_str());
      }
    }
    SSL_set_connect_state(FSsl);
  }

  void SetUpServer(const TTlsServerSettings& settings) {
    SetVersions(settings.MinVersion, settings.MaxVersion);
    if (settings.CertFile.empty() || settings.KeyFile.empty())
      throw ETlsError("a TLS server needs both a certificate and a key");
    LoadCertificate(settings.CertFile, settings.KeyFile, "--tls-cert", "--tls-key");
    if (!settings.ClientCaFile.empty()) {
      if (SSL_CTX_load_verify_locations(FContext, settings.ClientCaFile.c_str(), nullptr) != 1)
        throw ETlsError("cannot read the client CA file '" + settings.ClientCaFile + "': " + TakeErrorReason());
      STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(settings.ClientCaFile.c_str());
      if (names != nullptr) SSL_CTX_set_client_CA_list(FContext, names);
      SSL_CTX_set_verify(FContext, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    NewSsl();
    SSL_set_accept_state(FSsl);
  }

  TStep Handshake() override {
    if (!FError.empty()) return TStep::Failed;
    ERR_clear_error();
    const int result = SSL_do_handshake(FSsl);
    if (result == 1) return TStep::Done;
    const int error = SSL_get_error(FSsl, result);
    if (error == SSL_ERROR_WANT_READ) return TStep::NeedInput;
    FError = HandshakeFailure(error);
    return TStep::Failed;
  }

  void Feed(const void* data, std::size_t count) override {
    BIO_write(FIn, data, static_cast<int>(count));  // a memory BIO takes everything
  }

  std::string TakeOutput() override {
    // One read of all the memory BIO holds: a record per frame makes this a per-message cost.
    std::string out;
    const std::size_t pending = BIO_ctrl_pending(FOut);
    if (pending == 0) return out;
    out.resize(pending);
    const int got = BIO_read(FOut, out.data(), static_cast<int>(pending));
    out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return out;
  }

  bool Decrypt(std::string& plain) override {
    if (!FError.empty()) return false;
    char chunk[16384];
    for (;;) {
      ClearErrors();
      const int got = SSL_read(FSsl, chunk, sizeof chunk);
      if (got > 0) {
        plain.append(chunk, static_cast<std::size_t>(got));
        // Every byte fed has been read and decrypted, none is buffered inside: a further SSL_read
        // would only answer "want read", at a cost close to a short record's.
        if (BIO_ctrl_pending(FIn) == 0 && SSL_has_pending(FSsl) == 0) return true;
        continue;
      }
      const int error = SSL_get_error(FSsl, got);
      if (error == SSL_ERROR_WANT_READ) return true;
      if (error == SSL_ERROR_ZERO_RETURN) {
        FPeerClosed = true;
        return true;
      }
      FError = SessionFailure(error);
      return false;
    }
  }

  bool PeerClosed() const override { return FPeerClosed; }

  void Encrypt(const void* data, std::size_t count) override {
    if (!FError.empty()) throw ETlsError(FError);
    if (count == 0) return;
    ClearErrors();
    const int sent = SSL_write(FSsl, data, static_cast<int>(count));
    if (sent != static_cast<int>(count)) {
      FError = SessionFailure(SSL_get_error(FSsl, sent));
      throw ETlsError(FError);
    }
  }

  void Shutdown() override {
    ERR_clear_error();
    if (FError.empty() && SSL_is_init_finished(FSsl)) SSL_shutdown(FSsl);
    ERR_clear_error();
  }

  std::string Error() const override { return FError; }

  std::string Description() const override {
    if (!SSL_is_init_finished(FSsl)) return std::string();
    return WireVersionName(SSL_version(FSsl)) + ", " + SSL_get_cipher_name(FSsl);
  }

  bool AwaitsVerdict() const override {
    return !FServer && FCertificateRequested && SSL_version(FSsl) == TLS1_3_VERSION;
  }

private:
  void SetVersions(TTlsVersion min, TTlsVersion max) {
    SSL_CTX_set_min_proto_version(FContext, OpenSslVersion(min));
    SSL_CTX_set_max_proto_version(FContext, OpenSslVersion(max));
    // TLS 1.0 and 1.1 sign with SHA-1, which the system's default security level refuses: whoever
    // allows those versions on purpose gets them.
    if (min < TTlsVersion::V1_2 && !FServer) SSL_CTX_set_security_level(FContext, 0);
    if (max < TTlsVersion::V1_2 && FServer) SSL_CTX_set_security_level(FContext, 0);
  }

  void LoadCertificate(const std::string& cert, const std::string& key, const char* certName,
                       const char* keyName) {
    if (cert.empty() && key.empty()) return;
    if (cert.empty() || key.empty())
      throw ETlsError(std::string(cert.empty() ? certName : keyName) + " is missing: " + certName + " and " +
                      keyName + " go together");
    if (SSL_CTX_use_certificate_chain_file(FContext, cert.c_str()) != 1)
      throw ETlsError("cannot read the certificate '" + cert + "' (" + certName + "): " + TakeErrorReason());
    if (SSL_CTX_use_PrivateKey_file(FContext, key.c_str(), SSL_FILETYPE_PEM) != 1)
      throw ETlsError("cannot read the key '" + key + "' (" + keyName + "): " + TakeErrorReason());
    if (SSL_CTX_check_private_key(FContext) != 1)
      throw ETlsError("the key '" + key + "' does not belong to the certificate '" + cert + "'");
  }

  void NewSsl() {
    FSsl = SSL_new(FContext);
    if (FSsl == nullptr) throw ETlsError("cannot start TLS: " + TakeErrorReason());
    FIn = BIO_new(BIO_s_mem());
    FOut = BIO_new(BIO_s_mem());
    if (FIn == nullptr || FOut == nullptr) {
      BIO_free(FIn);
      BIO_free(FOut);
      throw ETlsError("cannot start TLS: out of memory");
    }
    BIO_set_mem_eof_return(FIn, -1);  // an empty input means "wait for more", not an end of stream
    SSL_set_bio(FSsl, FIn, FOut);
    SSL_set_app_data(FSsl, this);
    SSL_set_msg_callback(FSsl, &TOpenSslSession::MessageCallback);
    SSL_set_msg_callback_arg(FSsl, this);
  }

  // Keeps the first verification failure with the certificate it concerns; OpenSSL then ends the
  // handshake, and HandshakeFailure turns what was kept into the line a user reads.
  static int VerifyCallback(int ok, X509_STORE_CTX* store) {
    if (ok == 1) return 1;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = ssl ? static_cast<TOpenSslSession*>(SSL_get_app_data(ssl)) : nullptr;
    if (self != nullptr && self->FVerifyError.empty())
      self->FVerifyError = self->VerifyFailure(X509_STORE_CTX_get_error(store), X509_STORE_CTX_get_current_cert(store),
                                               X509_STORE_CTX_get_error_depth(store), store);
    return 0;
  }

  // Sees the handshake messages in clear: the version the server chose (ServerHello) and whether
  // it asks for the client's certificate (CertificateRequest, encrypted under TLS 1.3).
  static void MessageCallback(int writing, int, int contentType, const void* buf, size_t length, SSL*, void* arg) {
    auto* self = static_cast<TOpenSslSession*>(arg);
    const auto* bytes = static_cast<const unsigned char*>(buf);
    if (writing || contentType != SSL3_RT_HANDSHAKE || length < 1) return;
    if (bytes[0] == SSL3_MT_SERVER_HELLO && length >= 6) self->FServerHelloVersion = (bytes[4] << 8) | bytes[5];
    if (bytes[0] == SSL3_MT_CERTIFICATE_REQUEST) self->FCertificateRequested = true;
  }

  std::string VerifyFailure(int error, X509* cert, int depth, X509_STORE_CTX* store) {
    X509* leaf = nullptr;
    if (STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(store); chain != nullptr && sk_X509_num(chain) > 0)
      leaf = sk_X509_value(chain, 0);
    if (leaf == nullptr) leaf = cert;
    const std::string names = CertificateNames(leaf);
    const std::string whose = depth == 0 ? "certificate for " + names
                                         : "issuer certificate " + SubjectText(X509_get_subject_name(cert)) +
                                               " (of the certificate for " + names + ")";
    switch (error) {
      case X509_V_ERR_HOSTNAME_MISMATCH:
      case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "certificate for " + names + " does not match " + FServerName;
      case X509_V_ERR_CERT_HAS_EXPIRED:
        return whose + " expired on " + TimeText(X509_get0_notAfter(cert));
      case X509_V_ERR_CERT_NOT_YET_VALID:
        return whose + " is not valid before " + TimeText(X509_get0_notBefore(cert));
      case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return "not trusted: self-signed certificate for " + names;
      case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return "not trusted: the certificate for " + names + " comes from the root " +
               SubjectText(X509_get_subject_name(cert)) + ", which is not a trusted root (TLS_CA_FILE)";
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return "not trusted: the certificate for " + names + " was issued by " +
               SubjectText(X509_get_issuer_name(cert)) + ", which is not a trusted root (TLS_CA_FILE)";
      default:
        return "not trusted: " + whose + ": " + X509_verify_cert_error_string(error);
    }
  }

  std::string HandshakeFailure(int sslError) {
    unsigned long code = 0;
    const std::string reason = TakeErrorReason(&code);
    if (!FVerifyError.empty()) return FVerifyError;
    if (FServer) return reason.empty() ? "the TLS handshake failed" : reason;
    const int lib = ERR_GET_LIB(code);
    const int why = ERR_GET_REASON(code);
    const std::string minimum = TlsVersionName(FMinVersion);
    if (lib == ERR_LIB_SSL) {
      switch (why) {
        case SSL_R_UNSUPPORTED_PROTOCOL:
        case SSL_R_WRONG_SSL_VERSION:
        case SSL_R_VERSION_TOO_LOW:
        case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
          if (FServerHelloVersion != 0 && FServerHelloVersion < OpenSslVersion(FMinVersion))
            return "the SMSC offered " + WireVersionName(FServerHelloVersion) + "; " + minimum +
                   " is the minimum (TLS_MIN_VERSION)";
          return "the SMSC offers no TLS version at " + minimum + " or above; " + minimum +
                 " is the minimum (TLS_MIN_VERSION)";
        case SSL_R_WRONG_VERSION_NUMBER:
        case SSL_R_PACKET_LENGTH_TOO_LONG:
        case SSL_R_UNKNOWN_PROTOCOL:
        case SSL_R_RECORD_LENGTH_MISMATCH:
          return "the SMSC did not answer in TLS (a plain-text port?)";
        case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
          return "the SMSC requires a client certificate (TLS_CLIENT_CERT, TLS_CLIENT_KEY)";
        case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
          if (FCertificateRequested && SSL_get_certificate(FSsl) == nullptr)
            return "the SMSC requires a client certificate (TLS_CLIENT_CERT, TLS_CLIENT_KEY)";
          break;
        case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
        case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
        case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
        case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
          if (FCertificateRequested && SSL_get_certificate(FSsl) != nullptr)
            return "the SMSC refused the client certificate (" + reason + ")";
          break;
        default:
          break;
      }
    }
    if (sslError == SSL_ERROR_SYSCALL && reason.empty()) return "the TLS handshake failed: the link ended";
    return "the TLS handshake failed: " + (reason.empty() ? std::string("no reason given") : reason);
  }

  // A failure after the handshake: an alert, a record that does not decrypt.
  std::string SessionFailure(int sslError) {
    unsigned long code = 0;
    const std::string reason = TakeErrorReason(&code);
    if (!FServer && ERR_GET_LIB(code) == ERR_LIB_SSL) {
      const int why = ERR_GET_REASON(code);
      if (why == SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED ||
          (why == SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE && SSL_get_certificate(FSsl) == nullptr))
        return "the SMSC requires a client certificate (TLS_CLIENT_CERT, TLS_CLIENT_KEY)";
      if (FCertificateRequested && SSL_get_certificate(FSsl) != nullptr &&
          (why == SSL_R_TLSV1_ALERT_UNKNOWN_CA || why == SSL_R_SSLV3_ALERT_BAD_CERTIFICATE ||
           why == SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN || why == SSL_R_TLSV1_ALERT_ACCESS_DENIED ||
           why == SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED))
        return "the SMSC refused the client certificate (" + reason + ")";
    }
    if (sslError == SSL_ERROR_SYSCALL && reason.empty()) return "the TLS session failed";
    return "the TLS session failed: " + (reason.empty() ? std::string("no reason given") : reason);
  }

  const bool FServer;
  SSL_CTX* FContext = nullptr;
  SSL* FSsl = nullptr;
  BIO* FIn = nullptr;   // owned by FSsl once set
  BIO* FOut = nullptr;  // owned by FSsl once set
  std::string FServerName;
  TTlsVersion FMinVersion = TTlsVersion::V1_2;
  std::string FError;        // the first failure, for good
  std::string FVerifyError;  // set by VerifyCallback during the handshake
  int FServerHelloVersion = 0;
  bool FCertificateRequested = false;
  bool FPeerClosed = false;
};

} // namespace

bool TlsAvailable() { return true; }

std::unique_ptr<TTlsSession> NewTlsClientSession(const TTlsClientSettings& settings) {
  auto session = std::make_unique<TOpenSslSession>(false);
  session->SetUpClient(settings);
  return session;
}

std::unique_ptr<TTlsSession> NewTlsServerSession(const TTlsServerSettings& settings) {
  auto session = std::make_unique<TOpenSslSession>(true);
  session->SetUpServer(settings);
  return session;
}

} // namespace tavrel
