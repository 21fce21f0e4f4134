// The TLS paths of the socket classes: the session (tls.h) turns bytes into records and back, these
// move the records over the socket with the same locks and time-outs as plain bytes.
#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/socket.h"
#include "platform/socket_os.h"
#include "platform/tls.h"

namespace tavrel {

namespace {

// A TLS record is at most 16 KiB plus its header and expansion.
constexpr int kRecordChunk = 16 * 1024 + 512;

using TClock = std::chrono::steady_clock;

std::uint32_t LeftMs(TClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
  return left > 0 ? static_cast<std::uint32_t>(left) : 0;
}

std::string SecondsText(std::uint32_t ms) {
  const std::uint32_t s = (ms + 999) / 1000;
  return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

} // namespace

// ---- TClientSocket ----

void TClientSocket::StartTls(std::unique_ptr<TTlsSession> session, std::uint32_t timeoutMs) {
  TLock lock(FLock);
  if (!Connected()) RaiseTlsLinkError("the connection is closed", "connect");
  const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  const auto fail = [this](const std::string& reason) {
    Disconnect();
    throw ETlsError(reason);
  };
  char raw[kRecordChunk];
  // Reads one piece of the server's answer within the time left; false on time-out.
  const auto readSome = [&](std::uint32_t waitMs, bool handshake) {
    const int ready = sockos::WaitReadable(Handle(), waitMs);
    if (ready == 0) return false;
    const int got = ready < 0 ? -1 : sockos::Recv(Handle(), raw, sizeof raw);
    if (got < 0) {
      const int error = sockos::LastError();
      Disconnect();
      RaiseSocketError(error, "recv");
    }
    if (got == 0) {
      // An alert that came with the end of the stream says more than the end itself.
      std::string ignored;
      if (!session->Decrypt(ignored) && !session->Error().empty()) fail(session->Error());
      fail(handshake ? "the SMSC closed the connection during the TLS handshake"
                     : "the SMSC closed the connection right after the TLS handshake");
    }
    session->Feed(raw, static_cast<std::size_t>(got));
    return true;
  };
  const auto flush = [&] {
    const std::string out = session->TakeOutput();
    if (!out.empty()) SendRaw(out.data(), static_cast<int>(out.size()), LeftMs(deadline) + 1, 0);
  };

  for (;;) {
    const TTlsSession::TStep step = session->Handshake();
    // Also after a failure: the alert that tells the server why.
    try {
      flush();
    } catch (const ESocketError&) {
      if (step != TTlsSession::TStep::Failed) throw;
    }
    if (step == TTlsSession::TStep::Done) break;
    if (step == TTlsSession::TStep::Failed) fail(session->Error());
    if (!readSome(LeftMs(deadline), true))
      fail("no TLS answer from the SMSC within " + SecondsText(timeoutMs) + " (is this port TLS?)");
  }

  // TLS 1.3 with a certificate request: the server judges the client's certificate after the
  // client's side of the handshake is over, and a refusal comes as the first record. Its tickets
  // (or the first data) come just as fast, so a short wait settles it; a server that sends nothing
  // is taken as having accepted.
  FPlain.clear();
  if (session->AwaitsVerdict()) {
    const auto verdictDeadline = std::min(deadline, TClock::now() + std::chrono::milliseconds(1000));
    // One record is enough: tickets decrypt to nothing, a refusal to the alert's reason.
    if (readSome(LeftMs(verdictDeadline), false)) {
      if (!session->Decrypt(FPlain)) fail(session->Error());
      flush();
      if (session->PeerClosed()) fail("the SMSC ended the TLS session right after the handshake");
    }
  }
  FTls = std::move(session);
  FTlsEnded = false;
  FTlsFailure.clear();
}

std::string TClientSocket::TlsDescription() {
  TLock lock(FLock);
  return FTls ? FTls->Description() : std::string();
}

bool TClientSocket::TlsFill(bool block) {
  if (FTlsEnded) return false;
  const TSocketHandle h = Handle();
  int want = kRecordChunk;
  if (!block) {
    const int readable = sockos::ReadableCount(h);
    if (readable <= 0) return true;
    want = readable < kRecordChunk ? readable : kRecordChunk;
  }
  char raw[kRecordChunk];
  const int got = sockos::Recv(h, raw, want);
  if (got < 0) {
    FTlsFailure = SocketErrorText(sockos::LastError());
    FTlsEnded = true;
    return false;
  }
  if (got == 0) {
    FTlsEnded = true;  // the stream ended without a close_notify
    return false;
  }
  FTls->Feed(raw, static_cast<std::size_t>(got));
  if (!FTls->Decrypt(FPlain)) {
    FTlsFailure = FTls->Error();
    FTlsEnded = true;
  }
  // What the session answers on its own (a key update, the alert after a failure).
  try {
    TlsFlush(0, 0);
  } catch (const ESocketError&) {
    FTlsEnded = true;
    return false;
  }
  if (FTls && FTls->PeerClosed()) FTlsEnded = true;
  return !FTlsEnded;
}

void TClientSocket::TlsFlush(std::uint32_t timeoutMs, std::size_t plainCount) {
  if (!FTls) return;
  const std::string out = FTls->TakeOutput();
  if (!out.empty()) SendRaw(out.data(), static_cast<int>(out.size()), timeoutMs, plainCount);
}

int TClientSocket::TlsReceiveLength() {
  // Whatever the socket holds now is decrypted at once, so that the count is what Read can hand out.
  if (FPlain.empty()) TlsFill(false);
  return static_cast<int>(FPlain.size());
}

int TClientSocket::TlsReceiveBuf(void* buffer, int count) {
  // A blocking read, as the plain path's: one record's worth at a time until something decrypts.
  while (FPlain.empty()) {
    if (!TlsFill(true)) {
      if (!FPlain.empty()) break;
      const std::string failure = FTlsFailure;
      Disconnect();
      if (!failure.empty()) RaiseTlsLinkError(failure, "recv");
      return 0;  // the peer ended the session or the stream
    }
  }
  const int n = count < static_cast<int>(FPlain.size()) ? count : static_cast<int>(FPlain.size());
  FPlain.copy(static_cast<char*>(buffer), static_cast<std::size_t>(n));
  FPlain.erase(0, static_cast<std::size_t>(n));
  return n;
}

int TClientSocket::TlsSendBuf(const void* buffer, int count, std::uint32_t timeoutMs) {
  if (FTlsEnded && !FTlsFailure.empty()) {
    const std::string failure = FTlsFailure;
    Disconnect();
    RaiseTlsLinkError(failure, "send");
  }
  try {
    FTls->Encrypt(buffer, static_cast<std::size_t>(count));
  } catch (const ETlsError& e) {
    Disconnect();
    RaiseTlsLinkError(e.Message(), "send");
  }
  TlsFlush(timeoutMs, static_cast<std::size_t>(count));
  return count;
}

bool TClientSocket::TlsCheckPeerClosed() {
  // The reader asks when the socket was readable and nothing decrypted: a partial record (more is
  // on its way), or the end of the session.
  if (!FTlsEnded && sockos::Peek(Handle()) == sockos::TPeek::Closed) FTlsEnded = true;
  if (!FTlsEnded || !FPlain.empty()) return false;
  Disconnect();
  return true;
}

// ---- TSocketStream ----

void TSocketStream::AttachTls(std::unique_ptr<TTlsSession> session) {
  std::lock_guard<std::mutex> tls(FTlsLock);
  FTls = std::move(session);
}

namespace {

bool SendRawAll(TSocketHandle h, const std::string& data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const int chunk = left > 0x10000 ? 0x10000 : static_cast<int>(left);
    const int sent = sockos::Send(h, p, chunk);
    if (sent <= 0) return false;
    p += sent;
    left -= static_cast<std::size_t>(sent);
  }
  return true;
}

} // namespace

TSocketStream::TTlsProgress TSocketStream::TlsHandshakeStep(std::uint32_t sliceMs, std::string& error) {
  std::shared_lock<std::shared_mutex> use(FUse);
  std::lock_guard<std::mutex> tls(FTlsLock);
  const TSocketHandle h = FHandle.load(std::memory_order_acquire);
  if (h == INVALID_SOCKET_HANDLE || !FTls) {
    error = "the connection is closed";
    return TTlsProgress::Failed;
  }
  const TTlsSession::TStep step = FTls->Handshake();
  const bool sent = SendRawAll(h, FTls->TakeOutput());
  if (step == TTlsSession::TStep::Failed) {
    error = FTls->Error();
    return TTlsProgress::Failed;
  }
  if (!sent) {
    error = "the client closed the connection during the TLS handshake";
    return TTlsProgress::Failed;
  }
  if (step == TTlsSession::TStep::Done) return TTlsProgress::Done;
  const int ready = sockos::WaitReadable(h, sliceMs);
  if (ready == 0) return TTlsProgress::Waiting;
  char raw[kRecordChunk];
  const int got = ready < 0 ? -1 : sockos::Recv(h, raw, sizeof raw);
  if (got <= 0) {
    error = "the client closed the connection during the TLS handshake";
    return TTlsProgress::Failed;
  }
  FTls->Feed(raw, static_cast<std::size_t>(got));
  return TTlsProgress::Waiting;
}

std::string TSocketStream::TlsDescription() {
  std::lock_guard<std::mutex> tls(FTlsLock);
  return FTls ? FTls->Description() : std::string();
}

int TSocketStream::TlsReceive(TSocketHandle h, void* buffer, int count, std::uint32_t timeoutMs) {
  {
    std::lock_guard<std::mutex> tls(FTlsLock);
    if (FTlsPlain.empty()) {
      if (FTls->PeerClosed()) return -1;
    } else {
      const int n = count < static_cast<int>(FTlsPlain.size()) ? count : static_cast<int>(FTlsPlain.size());
      FTlsPlain.copy(static_cast<char*>(buffer), static_cast<std::size_t>(n));
      FTlsPlain.erase(0, static_cast<std::size_t>(n));
      return n;
    }
  }
  // Waits without the session's lock, so that a writer is not held up by a waiting reader.
  const int ready = sockos::WaitReadable(h, timeoutMs);
  if (ready == 0) return 0;
  if (ready < 0) return -1;
  std::lock_guard<std::mutex> tls(FTlsLock);
  char raw[kRecordChunk];
  const int got = sockos::Recv(h, raw, sizeof raw);
  if (got <= 0) return -1;
  FTls->Feed(raw, static_cast<std::size_t>(got));
  const bool ok = FTls->Decrypt(FTlsPlain);
  SendRawAll(h, FTls->TakeOutput());
  if (FTlsPlain.empty()) return ok && !FTls->PeerClosed() ? 0 : -1;  // 0: half a record so far
  const int n = count < static_cast<int>(FTlsPlain.size()) ? count : static_cast<int>(FTlsPlain.size());
  FTlsPlain.copy(static_cast<char*>(buffer), static_cast<std::size_t>(n));
  FTlsPlain.erase(0, static_cast<std::size_t>(n));
  return n;
}

bool TSocketStream::TlsSendAll(TSocketHandle h, const void* buffer, std::size_t count) {
  std::lock_guard<std::mutex> tls(FTlsLock);
  try {
    FTls->Encrypt(buffer, count);
  } catch (const ETlsError&) {
    return false;
  }
  return SendRawAll(h, FTls->TakeOutput());
}

} // namespace tavrel
