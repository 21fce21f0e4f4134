#include "control/protected_secret.h"

#include <windows.h>
#include <wincrypt.h>

#include <memory>

#include "hosting/com/ole_error.h"

namespace tavrel {

namespace {

// Fixed for the life of the saved format: changing it makes every saved password unreadable.
constexpr char kEntropy[] = "Tavrel.EMIClientX PASSWORD 1";
// Stored in the blob in clear; names the use, never the secret.
constexpr wchar_t kDescription[] = L"Tavrel EMIClientX PASSWORD";

DATA_BLOB BlobOf(std::string_view bytes) {
  DATA_BLOB blob;
  blob.cbData = static_cast<DWORD>(bytes.size());
  blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return blob;
}

// The output buffers crypt32 allocates with LocalAlloc.
struct TLocalFree {
  void operator()(void* p) const { ::LocalFree(p); }
};
using TLocalBuffer = std::unique_ptr<BYTE, TLocalFree>;

// A clear copy is wiped before its buffer goes back.
struct TWipingLocalFree {
  DWORD Size = 0;
  void operator()(BYTE* p) const {
    ::SecureZeroMemory(p, Size);
    ::LocalFree(p);
  }
};

} // namespace

std::string ProtectForCurrentUser(std::string_view clear) {
  DATA_BLOB in = BlobOf(clear);
  DATA_BLOB entropy = BlobOf(std::string_view(kEntropy, sizeof kEntropy - 1));
  DATA_BLOB out = {};
  if (!::CryptProtectData(&in, kDescription, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    throw EOleSysError("The password could not be protected for saving", HRESULT_FROM_WIN32(::GetLastError()));
  const TLocalBuffer owned(out.pbData);
  return std::string(reinterpret_cast<const char*>(out.pbData), out.cbData);
}

std::optional<std::string> UnprotectForCurrentUser(std::string_view blob) {
  DATA_BLOB in = BlobOf(blob);
  DATA_BLOB entropy = BlobOf(std::string_view(kEntropy, sizeof kEntropy - 1));
  DATA_BLOB out = {};
  if (!::CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return std::nullopt;
  const std::unique_ptr<BYTE, TWipingLocalFree> owned(out.pbData, TWipingLocalFree{out.cbData});
  return std::string(reinterpret_cast<const char*>(out.pbData), out.cbData);
}

} // namespace tavrel
