// One owner per CryptoAPI handle kind the SChannel client holds, each closing its own. Private to
// platform/win32.
#pragma once

#include "platform/win32/schannel_windows.h"

namespace tavrel {
namespace schannel {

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
  TChain() = default;
  ~TChain() {
    if (H != nullptr) CertFreeCertificateChain(H);
  }
  TChain(const TChain&) = delete;
  TChain& operator=(const TChain&) = delete;
};

// What CryptDecodeObjectEx allocates (CRYPT_DECODE_ALLOC_FLAG).
struct TLocalMemory {
  void* H = nullptr;
  TLocalMemory() = default;
  ~TLocalMemory() {
    if (H != nullptr) LocalFree(H);
  }
  TLocalMemory(const TLocalMemory&) = delete;
  TLocalMemory& operator=(const TLocalMemory&) = delete;
};

} // namespace schannel
} // namespace tavrel
