// The certificates the client brings, read from PEM files as on Linux: the roots of TLS_CA_FILE, and
// its own certificate with an RSA key (PKCS#8 "PRIVATE KEY" or PKCS#1 "RSA PRIVATE KEY", unencrypted).
// SChannel takes a client key only from a key container, so the key is imported into one of its own
// that lives as long as the session. Private to platform/win32.
#pragma once

#include <string>

#include "platform/win32/schannel_handles.h"

namespace tavrel {
namespace schannel {

// A key container made for one client certificate's key, removed with it.
class TKeyContainer {
public:
  TKeyContainer() = default;
  ~TKeyContainer();
  TKeyContainer(const TKeyContainer&) = delete;
  TKeyContainer& operator=(const TKeyContainer&) = delete;

  // False when no container could be made (GetLastError says why).
  bool Create();
  HCRYPTPROV Prov() const { return FProv; }
  const std::wstring& Name() const { return FName; }

private:
  HCRYPTPROV FProv = 0;
  std::wstring FName;
};

// The client's certificate, its key in a container of its own; Cert.H is null when there is none.
struct TClientCertificate {
  TCertContext Cert;
  TKeyContainer Key;
};

// The certificates of a PEM file (TLS_CA_FILE) into a store in memory. Raises ETlsError naming the
// setting.
void LoadRoots(const std::string& file, TCertStore& roots);

// TLS_CLIENT_CERT and TLS_CLIENT_KEY, both or neither (then client stays empty). Raises ETlsError
// naming the setting: a file that cannot be read, a key that is not RSA or not the certificate's.
void LoadClientCertificate(const std::string& certFile, const std::string& keyFile, TClientCertificate& client);

} // namespace schannel
} // namespace tavrel
