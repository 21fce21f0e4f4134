// The current user's DPAPI protection of the saved password, as Windows (and Wine's crypt32) gives it.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <optional>
#include <string>
#include <utility>

#include "control/protected_secret.h"

namespace tavrel {
namespace {

// Checks that a password protected for the current user comes back unchanged, and that its blob
// shows the password in neither byte form. The second test feeds altered, truncated, empty and
// foreign input to the same unprotect call, which must answer with an empty optional.
const std::string kSecret = "s3cr3tPW";

bool Holds(const std::string& bytes, const std::string& needle) { return bytes.find(needle) != std::string::npos; }

TEST(ProtectedSecret, BlobHoldsNoClearPasswordAndOpensForThisUser) {
  const std::string blob = ProtectForCurrentUser(kSecret);
  EXPECT_FALSE(Holds(blob, kSecret));
  // The length 16 is passed because the literal holds zero bytes, at which a plain C string would
  // end. Three-digit \000 keeps a following 3 from being read as part of the escape.
  EXPECT_FALSE(Holds(blob, std::string("s\0003\0c\000r\0003\000t\000P\000W\0", 16)));  // as UTF-16
  EXPECT_NE(ProtectForCurrentUser(kSecret), blob) << "each blob has its own salt";
  EXPECT_EQ(UnprotectForCurrentUser(blob), kSecret);
}

TEST(ProtectedSecret, BlobThatIsNotOursOrDamagedDoesNotOpen) {
  const std::string blob = ProtectForCurrentUser(kSecret);

  // This user's blob without the control's entropy.
  DATA_BLOB in = {static_cast<DWORD>(kSecret.size()), reinterpret_cast<BYTE*>(const_cast<char*>(kSecret.data()))};
  DATA_BLOB out = {};
  ASSERT_TRUE(CryptProtectData(&in, L"other", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
      << GetLastError();
  // Copied by length, since the blob may contain zeros, and before LocalFree releases the buffer
  // that CryptProtectData allocated.
  const std::string foreign(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);

  std::string changed = blob;
  // Flips one bit and keeps the length, so only the content differs from the good blob.
  changed[changed.size() - 5] ^= 0x01;
  const std::pair<const char*, std::string> cases[] = {
      {"without the entropy", foreign},
      {"a changed byte", changed},
      {"cut short", blob.substr(0, blob.size() - 1)},
      {"empty", std::string()},
      {"not a blob", "s3cr3tPW s3cr3tPW s3cr3tPW"},
  };
  for (const auto& [why, bytes] : cases) {
    SCOPED_TRACE(why);
    EXPECT_FALSE(UnprotectForCurrentUser(bytes).has_value());
  }
}

} // namespace
} // namespace tavrel
