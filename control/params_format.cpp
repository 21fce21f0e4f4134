/*
 * Turns a parameter list into its saved block and back, protecting the password on the way.
 * EncodeParamsBlock replaces a PASSWORD line by its protected, hexadecimal form and puts the
 * length in front; a reader passes the first two bytes to ParamsTextLength, reads that much text
 * and gives it to DecodeParamsText, which reverses the replacement through OpenProtected. A
 * password that does not open is reported in Problem and does not stop the other parameters from
 * loading.
 */
#include "control/params_format.h"

#include "platform/exceptions.h"

namespace tavrel {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The line's name as the list's own lookups see it: the text before the first "=", any letter case.
bool HasName(std::string_view line, std::string_view name) {
  // A line without "=" gives npos and so has no name. Comparing the position with the name's
  // length also keeps PASSWORD.PROTECTED ("=" at 18) from passing for PASSWORD (8).
  const std::size_t eq = line.find('=');
  if (eq != name.size()) return false;
  for (std::size_t i = 0; i < eq; ++i)
    if (LowerAscii(line[i]) != LowerAscii(name[i])) return false;
  return true;
}

std::string ToHex(std::string_view bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // A plain char may be negative, and shifting it would index outside the digits. Byte 0x4B
    // becomes "4B", high digit first.
    const auto b = static_cast<unsigned char>(c);
    hex.push_back(kHexDigits[b >> 4]);
    hex.push_back(kHexDigits[b & 0x0F]);
  }
  return hex;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> FromHex(std::string_view hex) {
  // An empty text is refused like an odd number of digits, so a value of "1:" never reaches
  // unprotect.
  if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(hi << 4 | lo));
  }
  return bytes;
}

// The clear password of a protected line's value, or why there is none.
std::optional<std::string> OpenProtected(std::string_view value, const TUnprotectValue& unprotect,
                                         std::string& problem) {
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos || value.substr(0, colon) != kProtectedPasswordVersion) {
    problem = "The saved PASSWORD is protected in a form this version does not know; it was loaded empty";
    return std::nullopt;
  }
  // Stays empty both when the hexadecimal is malformed and when unprotect refuses, so the two end
  // in the same message.
  std::optional<std::string> clear;
  if (const auto blob = FromHex(value.substr(colon + 1))) clear = unprotect(*blob);
  // A value that could not have come from one line of the list is as damaged as one that did not open.
  if (!clear || clear->empty() || clear->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    problem = "The saved PASSWORD could not be unprotected (saved by another user or on another computer, or "
              "damaged); it was loaded empty";
    return std::nullopt;
  }
  return clear;
}

} // namespace

std::string EncodeParamsBlock(const TStringList& params, const TProtectValue& protect) {
  TStringList saved;
  for (const std::string& line : params.Lines()) {
    // Without "=", find returns npos and npos + 1 is 0: value is then the whole line, but HasName
    // fails and the line is saved as it stands.
    const std::string_view value = std::string_view(line).substr(line.find('=') + 1);
    // An empty password is saved as a plain line; OpenProtected would reject an empty clear value
    // as damaged.
    if (HasName(line, kPasswordName) && !value.empty()) {
      std::string protectedLine(kProtectedPasswordName);
      protectedLine.append("=").append(kProtectedPasswordVersion).append(":").append(ToHex(protect(value)));
      saved.Add(std::move(protectedLine));
    } else {
      saved.Add(line);
    }
  }
  const std::string text = saved.Text();
  // Checked after protection, because the hexadecimal form is longer than the password it
  // replaces.
  if (text.size() > 0xFFFF) throw Exception("Parameter list too long to save");
  std::string block;
  block.reserve(2 + text.size());
  // Low byte first: a text of 300 bytes (0x012C) starts with 2C 01, and ParamsTextLength gives
  // 0x2C + 0x0100 = 300 again.
  block.push_back(static_cast<char>(text.size() & 0xFF));
  block.push_back(static_cast<char>(text.size() >> 8));
  block.append(text);
  return block;
}

std::size_t ParamsTextLength(const std::uint8_t lengthBytes[2]) {
  return static_cast<std::size_t>(lengthBytes[0] | (lengthBytes[1] << 8));
}

TDecodedParams DecodeParamsText(std::string_view text, const TUnprotectValue& unprotect) {
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  TStringList read;
  read.SetText(text);
  TDecodedParams decoded;
  for (const std::string& line : read.Lines()) {
    if (!HasName(line, kProtectedPasswordName)) {
      decoded.Params.Add(line);
      continue;
    }
    const std::string_view value = std::string_view(line).substr(kProtectedPasswordName.size() + 1);
    // When this fails the line is dropped and Problem is set; with several failing lines the last
    // reason stays.
    if (const auto clear = OpenProtected(value, unprotect, decoded.Problem))
      decoded.Params.Add(std::string(kPasswordName) + "=" + *clear);
  }
  return decoded;
}

} // namespace tavrel
