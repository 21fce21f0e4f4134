// A secret kept for the current Windows user with DPAPI (crypt32): only that user, on that computer,
// opens it again. The control's own entropy binds the blob to this use, so another program's
// CryptUnprotectData without it does not open it. No user interface is ever shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrel {

// The protected blob of a secret. Raises EOleSysError when the system refuses.
std::string ProtectForCurrentUser(std::string_view clear);
// The secret back, or nothing when the blob does not open for this user here (another user or
// computer, another entropy, damaged bytes).
std::optional<std::string> UnprotectForCurrentUser(std::string_view blob);

} // namespace tavrel
