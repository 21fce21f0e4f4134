// A TLS client session over SChannel (SSPI): the handshake, the records and the close are SChannel's,
// driven through memory buffers; SChannel never touches the socket. What SChannel leaves to the
// caller is done beside it: the server's certificate is checked after the handshake
// (schannel_verify.h), and the server's clear records are read on the way in (schannel_hello.h) so
// that a failure is named in the OpenSSL side's words. Private to platform/win32.
#pragma once

#include <string>

#include "platform/tls.h"
#include "platform/win32/schannel_certificates.h"
#include "platform/win32/schannel_credentials.h"
#include "platform/win32/schannel_hello.h"

namespace tavrel {
namespace schannel {

class TSchannelSession final : public TTlsSession {
public:
  TSchannelSession() = default;
  ~TSchannelSession() override;
  TSchannelSession(const TSchannelSession&) = delete;
  TSchannelSession& operator=(const TSchannelSession&) = delete;

  // Reads the files the settings name and acquires the credentials. Raises ETlsError.
  void SetUp(const TTlsClientSettings& settings);

  TStep Handshake() override;
  void Feed(const void* data, std::size_t count) override;
  std::string TakeOutput() override;
  bool Decrypt(std::string& plain) override;
  bool PeerClosed() const override { return FPeerClosed; }
  void Encrypt(const void* data, std::size_t count) override;
  void Shutdown() override;
  std::string Error() const override { return FError; }
  std::string Description() const override;
  bool AwaitsVerdict() const override;

private:
  // Reasons given in more than one place.
  static constexpr const char* kNotTls = "the SMSC did not answer in TLS (a plain-text port?)";
  static constexpr const char* kCertificateRequired =
      "the SMSC requires a client certificate (TLS_CLIENT_CERT, TLS_CLIENT_KEY)";

  TStep Fail(const std::string& reason);
  // A token SChannel allocated (ISC_REQ_ALLOCATE_MEMORY) goes out with the next TakeOutput.
  void SendToken(SecBuffer& token);
  // Keeps of FIn only what SChannel did not take (its SECBUFFER_EXTRA, the tail of FIn).
  void KeepExtra(const SecBuffer& extra);
  // SNI; null for an IP address or no name.
  wchar_t* TargetName() { return FTargetName.empty() ? nullptr : FTargetName.data(); }
  TStep AfterHandshake();
  bool PostHandshake();

  // The one-line reasons (schannel_session_failures.cpp).
  std::string HandshakeFailure(SECURITY_STATUS status) const;
  std::string ClientCertificateVerdict(int alert) const;
  std::string SessionFailure(SECURITY_STATUS status) const;
  std::string BelowMinimum(int version) const;

  std::string FServerName;
  std::wstring FTargetName;  // SNI; empty for an IP address
  TTlsVersion FMinVersion = TTlsVersion::V1_2;
  bool FVerify = true;
  TCertStore FRoots;            // the roots of TLS_CA_FILE; none: the system's store
  TClientCertificate FClient;   // outlives the credentials that offer it
  TCredentials FCredentials;
  CtxtHandle FContext{};
  bool FHaveContext = false;
  unsigned long FRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                           ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR;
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
  bool FPeerClosed = false;
  bool FShutdown = false;
};

} // namespace schannel
} // namespace tavrel
