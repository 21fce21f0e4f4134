/*
 * Runs a TLS client through two byte queues: Feed fills FIn with what the server sent, and what
 * SChannel produces collects in FOut until TakeOutput. SetUp must come first, then Handshake is
 * called again after each Feed until it is done or failed; only then do Encrypt and Decrypt carry
 * data. Each step hands FIn to SChannel and keeps just the tail it did not use. The first failure
 * stays in FError and stops the later steps, so a failed session cannot be resumed.
 */
#include "platform/win32/schannel_session.h"

#include <cstring>
#include <vector>

#include "platform/win32/schannel_cert_names.h"
#include "platform/win32/schannel_protocol_names.h"
#include "platform/win32/schannel_text.h"
#include "platform/win32/schannel_verify.h"

namespace tavrel {
namespace schannel {

TSchannelSession::~TSchannelSession() {
  // This runs before the members are destroyed, so the context goes while its credentials and
  // client certificate still exist.
  if (FHaveContext) DeleteSecurityContext(&FContext);
}

void TSchannelSession::SetUp(const TTlsClientSettings& settings) {
  FServerName = settings.ServerName;
  FMinVersion = settings.MinVersion;
  FVerify = settings.Verify;
  if (FVerify && !settings.CaFile.empty()) LoadRoots(settings.CaFile, FRoots);
  LoadClientCertificate(settings.ClientCertFile, settings.ClientKeyFile, FClient);
  // The client certificate has to be loaded by now, since its handle goes into the credentials.
  FCredentials.Acquire(FMinVersion, FClient.Cert.H);
  // An IP address is never sent as SNI (RFC 6066 allows host names only).
  std::vector<BYTE> ip;
  if (!FServerName.empty() && !IpLiteral(FServerName, ip)) FTargetName = Wide(FServerName);
}

TTlsSession::TStep TSchannelSession::Handshake() {
  if (!FError.empty()) return TStep::Failed;
  if (FHandshakeDone) return TStep::Done;
  // Tested before SChannel sees the bytes, so that a plain-text answer gets its own reason.
  if (FClear.NotTls()) return Fail(kNotTls);
  for (;;) {
    if (FHaveContext && FIn.empty()) return TStep::NeedInput;
    // The second buffer is where SChannel reports how many bytes at the end of FIn it did not use;
    // KeepExtra reads it.
    SecBuffer in[2] = {{static_cast<unsigned long>(FIn.size()), SECBUFFER_TOKEN, FIn.data()},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
    unsigned long attributes = 0;
    // The first call makes the context and the ClientHello; it takes no input.
    const SECURITY_STATUS status = InitializeSecurityContextW(
        FCredentials.Handle(), FHaveContext ? &FContext : nullptr, TargetName(), FRequest, 0, 0,
        FHaveContext ? &inDesc : nullptr, 0, FHaveContext ? nullptr : &FContext, &outDesc, &attributes, nullptr);
    const bool first = !FHaveContext;
    if (first && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK)) FHaveContext = true;
    // Sent before the status is looked at, because a failing call can also produce a token, such
    // as an alert for the server.
    SendToken(out[0]);
    // FIn is left whole here: the next Feed completes the record and the same bytes are offered
    // again.
    if (status == SEC_E_INCOMPLETE_MESSAGE) return TStep::NeedInput;
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
      // The server asks for a certificate and there is none: go on without (it says whether it
      // minds), with the same input; once.
      if (FRequest & ISC_REQ_USE_SUPPLIED_CREDS) return Fail(kCertificateRequired);
      FCertificateRequested = true;
      FRequest |= ISC_REQ_USE_SUPPLIED_CREDS;
      continue;
    }
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) return Fail(HandshakeFailure(status));
    // The first call was given no input, so there is nothing to cut from FIn; KeepExtra would
    // empty it.
    if (!first) KeepExtra(in[1]);
    if (status == SEC_E_OK) {
      // Set before the checks in AfterHandshake, so it can be true on a failed session. Code that
      // relies on it has to look at FError as well.
      FHandshakeDone = true;
      return AfterHandshake();
    }
    // After the first call the ClientHello must go out before anything can come back. Later rounds
    // loop instead, as FIn may already hold the server's next message.
    if (first) return TStep::NeedInput;
  }
}

void TSchannelSession::Feed(const void* data, std::size_t count) {
  // The same bytes go to both readers: FClear only watches, to explain a failure, while FIn feeds
  // SChannel. Once the handshake is done there is nothing left for FClear to watch.
  if (!FHandshakeDone) FClear.Add(static_cast<const char*>(data), count);
  FIn.append(static_cast<const char*>(data), count);
}

std::string TSchannelSession::TakeOutput() {
  std::string out;
  out.swap(FOut);
  return out;
}

bool TSchannelSession::Decrypt(std::string& plain) {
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
    // Not a failure: the partial record waits in FIn, and plain keeps what earlier rounds added.
    if (status == SEC_E_INCOMPLETE_MESSAGE) return true;
    if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED && status != SEC_I_RENEGOTIATE) {
      FError = SessionFailure(status);
      return false;
    }
    // SessionFailure reads a TLS 1.3 failure before this point as the server's verdict on the
    // client certificate.
    FSawRecord = true;
    // SChannel decrypts in place: the plain text and the unread rest both point into FIn.
    std::string extra;
    bool haveExtra = false;
    for (const SecBuffer& b : buffers) {
      if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0)
        plain.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
      if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0) {
        // The rest is the tail of FIn: with 600 bytes and 100 extra, bytes 500 to 599 are copied.
        extra.assign(FIn.data() + FIn.size() - b.cbBuffer, b.cbBuffer);
        haveExtra = true;
      }
    }
    // FIn may change only after the loop, because the buffers point into it until then.
    if (haveExtra) FIn.swap(extra); else FIn.clear();
    if (status == SEC_I_CONTEXT_EXPIRED) FPeerClosed = true;  // close_notify
    // FIn now starts at what SChannel left over, which is the input PostHandshake passes back to
    // it.
    if (status == SEC_I_RENEGOTIATE && !PostHandshake()) return false;
  }
  return true;
}

void TSchannelSession::Encrypt(const void* data, std::size_t count) {
  if (!FError.empty()) throw ETlsError(FError);
  // Past this check FSizes is filled, since AfterHandshake fails the session when the sizes cannot
  // be read.
  if (!FHandshakeDone) throw ETlsError("the TLS handshake is not done");
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    // One record holds at most cbMaximumMessage bytes: with a maximum of 16384, 40000 bytes go out
    // as 16384, 16384 and 7232. A count of 0 makes no record.
    const std::size_t chunk = count < FSizes.cbMaximumMessage ? count : FSizes.cbMaximumMessage;
    std::string record(FSizes.cbHeader + chunk + FSizes.cbTrailer, '\0');
    // EncryptMessage works in place, so the text is copied between room for the header and the
    // trailer, and the caller's data stays as it was.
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

void TSchannelSession::Shutdown() {
  if (!FHandshakeDone || !FError.empty() || FShutdown) return;
  // Set before the attempt, so a shutdown that fails is not tried again. The alert lands in FOut
  // and still needs a TakeOutput.
  FShutdown = true;
  // The close_notify alert is a token SChannel makes once told to shut down.
  DWORD type = SCHANNEL_SHUTDOWN;
  SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
  SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
  if (ApplyControlToken(&FContext, &controlDesc) != SEC_E_OK) return;
  SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
  unsigned long attributes = 0;
  InitializeSecurityContextW(FCredentials.Handle(), &FContext, nullptr, FRequest, 0, 0, nullptr, 0, nullptr, &outDesc,
                             &attributes, nullptr);
  SendToken(out);
}

std::string TSchannelSession::Description() const {
  return FHandshakeDone && FError.empty() ? FDescription : std::string();
}

bool TSchannelSession::AwaitsVerdict() const {
  // Under TLS 1.3 the server's certificate request is encrypted: a session that offers a
  // certificate waits for the verdict as one that was asked for it.
  return FHandshakeDone && FVersion == 0x0304 && (FCertificateRequested || FClient.Cert.H != nullptr);
}

TTlsSession::TStep TSchannelSession::Fail(const std::string& reason) {
  // A later reason does not replace the first, which is nearest to the cause.
  if (FError.empty()) FError = reason;
  return TStep::Failed;
}

void TSchannelSession::SendToken(SecBuffer& token) {
  if (token.pvBuffer == nullptr) return;
  FOut.append(static_cast<const char*>(token.pvBuffer), token.cbBuffer);
  FreeContextBuffer(token.pvBuffer);
  token.pvBuffer = nullptr;
}

void TSchannelSession::KeepExtra(const SecBuffer& extra) {
  // With 1200 bytes in FIn and 200 extra, the first 1000 are erased. When no usable extra is
  // reported, all of the input counts as taken.
  if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer > 0 && extra.cbBuffer <= FIn.size())
    FIn.erase(0, FIn.size() - extra.cbBuffer);
  else
    FIn.clear();
}

TTlsSession::TStep TSchannelSession::AfterHandshake() {
  SecPkgContext_ConnectionInfo connection{};
  if (QueryContextAttributesW(&FContext, SECPKG_ATTR_CONNECTION_INFO, &connection) == SEC_E_OK)
    FVersion = WireVersionOfProtocol(connection.dwProtocol);
  // The version read from the clear hello stands in when SChannel's answer is missing or has no
  // known bit.
  if (FVersion == 0) FVersion = FClear.ServerHelloVersion();
  // SChannel was told the minimum; a session below it is refused all the same.
  if (FVersion != 0 && FVersion < WireVersion(FMinVersion)) return Fail(BelowMinimum(FVersion));
  if (QueryContextAttributesW(&FContext, SECPKG_ATTR_STREAM_SIZES, &FSizes) != SEC_E_OK)
    return Fail("the TLS handshake failed: no record sizes");
  if (FVerify) {
    PCCERT_CONTEXT remote = nullptr;
    // A failed query leaves a null certificate, and the verifier gets that to judge.
    if (QueryContextAttributesW(&FContext, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote) != SEC_E_OK) remote = nullptr;
    const TCertContext leaf(remote);
    const std::string failure = VerifyServerCertificate(leaf.H, FRoots.H, FServerName);
    if (!failure.empty()) return Fail(failure);
  }
  FDescription = WireVersionName(FVersion) + ", " + CipherName(FContext, connection);
  return TStep::Done;
}

// After the handshake, a message of it (a TLS 1.3 ticket or key update) SChannel hands back.
bool TSchannelSession::PostHandshake() {
  SecBuffer in[2] = {{static_cast<unsigned long>(FIn.size()), SECBUFFER_TOKEN, FIn.empty() ? nullptr : FIn.data()},
                     {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
  SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
  SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
  unsigned long attributes = 0;
  const SECURITY_STATUS status = InitializeSecurityContextW(FCredentials.Handle(), &FContext, TargetName(), FRequest, 0,
                                                            0, &inDesc, 0, nullptr, &outDesc, &attributes, nullptr);
  // Some of these messages need an answer, which must reach the server through FOut.
  SendToken(out[0]);
  if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
    FError = SessionFailure(status);
    return false;
  }
  KeepExtra(in[1]);
  return true;
}

} // namespace schannel
} // namespace tavrel
