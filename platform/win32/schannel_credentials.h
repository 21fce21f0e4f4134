// The client's SSPI credentials for SChannel: the TLS versions it offers, from the minimum up, and its
// certificate when it has one. Private to platform/win32.
#pragma once

#include "platform/tls.h"
#include "platform/win32/schannel_windows.h"

namespace tavrel {
namespace schannel {

class TCredentials {
public:
  TCredentials() = default;
  ~TCredentials();
  TCredentials(const TCredentials&) = delete;
  TCredentials& operator=(const TCredentials&) = delete;

  // Once. The certificate (null: none) carries its key's container. Raises ETlsError.
  void Acquire(TTlsVersion min, PCCERT_CONTEXT clientCert);
  CredHandle* Handle() { return &FHandle; }
  // The credentials offer TLS 1.3 (not Wine 8's SChannel, nor Windows before 11).
  bool HasTls13() const { return FHasTls13; }

private:
  CredHandle FHandle{};
  bool FHave = false;
  bool FHasTls13 = true;
};

} // namespace schannel
} // namespace tavrel
