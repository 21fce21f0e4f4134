// This Windows build has no TLS yet (SChannel is to come): asking for it fails the open with one
// line, and nothing ever falls back to plain text.
#include "platform/tls.h"

namespace tavrel {

namespace {
const char* const kUnavailable = "TLS is not available in this build (TLS=1 cannot be honoured on Windows yet)";
} // namespace

bool TlsAvailable() { return false; }

std::unique_ptr<TTlsSession> NewTlsClientSession(const TTlsClientSettings&) { throw ETlsError(kUnavailable); }

std::unique_ptr<TTlsSession> NewTlsServerSession(const TTlsServerSettings&) { throw ETlsError(kUnavailable); }

} // namespace tavrel
