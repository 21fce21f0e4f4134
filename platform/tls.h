// TLS over a connected stream, behind one interface: OpenSSL on POSIX (posix/tls_openssl.cpp),
// SChannel on Windows (win32/tls_schannel.cpp). Both verify the same way and word their failures
// alike; on Windows the trusted roots are the system's store unless a CA file names them, a client
// key must be RSA, and there is no server side (NewTlsServerSession raises). Nothing ever falls back
// to plain text.
//
// A TTlsSession does no I/O of its own: the socket classes (socket.h) feed it the bytes read from the
// peer and send what it hands back, so that the locks, time-outs and wake-ups stay where the plain
// socket keeps them. A session is not thread-safe: its owner calls it under one lock.
//
// Every failure is one line naming the cause as a user can act on it ("certificate for
// smsc.example.com does not match 127.0.0.1", "not trusted: self-signed", ...).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/exceptions.h"

namespace tavrel {

// A TLS failure: handshake, verification, a record that does not decrypt, a TLS setting that is wrong.
// Not an ESocketError: the link itself worked.
class ETlsError : public Exception {
public:
  using Exception::Exception;
};

// TLS versions as the settings name them: "1.0", "1.1", "1.2", "1.3". Raises ETlsError for any other.
enum class TTlsVersion { V1_0, V1_1, V1_2, V1_3 };
TTlsVersion ParseTlsVersion(const std::string& text);
std::string TlsVersionName(TTlsVersion version);

struct TTlsClientSettings {
  // Sent as SNI and checked against the certificate's names (DNS or IP address entries). Empty: the
  // host the socket connected to.
  std::string ServerName;
  std::string CaFile;  // PEM bundle of trusted roots; empty: the system's trust store
  std::string ClientCertFile, ClientKeyFile;  // PEM; both or neither
  TTlsVersion MinVersion = TTlsVersion::V1_2;
  // False: any certificate is taken (no chain, date or name check). The owner logs that it is off.
  bool Verify = true;
};

struct TTlsServerSettings {
  std::string CertFile, KeyFile;  // PEM; the certificate file may hold the chain after the leaf
  // PEM roots a client's certificate must chain to; non-empty: a client without one is refused.
  std::string ClientCaFile;
  // The versions offered (tests play old servers with a low maximum).
  TTlsVersion MinVersion = TTlsVersion::V1_0;
  TTlsVersion MaxVersion = TTlsVersion::V1_3;
};

class TTlsSession {
public:
  virtual ~TTlsSession() = default;

  enum class TStep { Done, NeedInput, Failed };
  // Advances the handshake with what has been fed; TakeOutput() then holds what to send. Failed:
  // Error() says why.
  virtual TStep Handshake() = 0;
  // Bytes read from the peer.
  virtual void Feed(const void* data, std::size_t count) = 0;
  // Bytes to send to the peer (handshake messages, records, alerts); empty when none.
  virtual std::string TakeOutput() = 0;
  // Appends to plain what the fed bytes decrypt to; false on a fatal error (Error() says why; a
  // closed session is not an error, see PeerClosed).
  virtual bool Decrypt(std::string& plain) = 0;
  // The peer ended the session in order (close_notify).
  virtual bool PeerClosed() const = 0;
  // Turns plain bytes into records, ready in TakeOutput(). Raises ETlsError.
  virtual void Encrypt(const void* data, std::size_t count) = 0;
  // An orderly end (close_notify) for TakeOutput(); never raises.
  virtual void Shutdown() = 0;
  // The first failure, one line; empty while none.
  virtual std::string Error() const = 0;
  // "TLS 1.3, TLS_AES_256_GCM_SHA384" once the handshake is done.
  virtual std::string Description() const = 0;
  // Client, TLS 1.3: the server asked for a certificate. Its verdict on it comes after the client's
  // handshake is over (as an alert, or nothing), so the owner waits a moment for it before it
  // reports the session open.
  virtual bool AwaitsVerdict() const = 0;
};

// False in a build without TLS: the factories then raise "TLS is not available in this build".
bool TlsAvailable();
// Raises ETlsError naming the setting at fault (a file that cannot be read, a key that does not
// match its certificate).
std::unique_ptr<TTlsSession> NewTlsClientSession(const TTlsClientSettings& settings);
std::unique_ptr<TTlsSession> NewTlsServerSession(const TTlsServerSettings& settings);

} // namespace tavrel
