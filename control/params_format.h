// The bytes of the control's persisted state, apart from any stream or system call: the parameter
// list as a 2-byte little-endian length followed by that many bytes of ANSI text, every line ended
// by CR LF. A PASSWORD line is never written in clear: it becomes
//
//   PASSWORD.PROTECTED=<version>:<protected value in hexadecimal>
//
// in the same place of the list. Version 1 is the only one written; the caller supplies what
// protects and unprotects (on Windows, the current user's DPAPI). A reader that predates the line
// keeps it as an unknown parameter and has no password, so it never logs in with the protected
// bytes, and the length still covers exactly the bytes written. State saved before the line
// existed (PASSWORD in clear) reads as it always did.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/string_list.h"

namespace tavrel {

inline constexpr std::string_view kPasswordName = "PASSWORD";
inline constexpr std::string_view kProtectedPasswordName = "PASSWORD.PROTECTED";
inline constexpr std::string_view kProtectedPasswordVersion = "1";

// Returns the protected form of a value; raises when it cannot (the save is then refused rather
// than written in clear).
using TProtectValue = std::function<std::string(std::string_view clear)>;
// Returns the clear value, or nothing when the protected form cannot be opened here (another user or
// machine, damaged bytes).
using TUnprotectValue = std::function<std::optional<std::string>(std::string_view protectedValue)>;

// The whole block: the length and the text with every non-empty PASSWORD value protected. Raises
// when the text does not fit the 16-bit length (the save is refused rather than written with a
// length that disagrees with its bytes) or when protecting fails.
std::string EncodeParamsBlock(const TStringList& params, const TProtectValue& protect);

// The length the block's first two bytes give to the text that follows them.
std::size_t ParamsTextLength(const std::uint8_t lengthBytes[2]);

struct TDecodedParams {
  TStringList Params;
  // Empty, or why a protected password could not be read back; that password is then missing
  // from Params (an empty password), never its protected bytes.
  std::string Problem;
};

// The text that follows the length. It ends at a NUL byte if it holds one. Every protected
// password line becomes a PASSWORD line again when it opens.
TDecodedParams DecodeParamsText(std::string_view text, const TUnprotectValue& unprotect);

} // namespace tavrel
