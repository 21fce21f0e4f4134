/*
 * Tests and converts text with the Windows code page functions. Both UTF-8 conversions call the
 * system twice, first to measure and then to fill a buffer of that size.
 */
#include "control/unicode_text.h"

#include <climits>

#include "platform/exceptions.h"

namespace tavrel {

namespace {

// The system functions take int lengths and read -1 as "null-terminated", so an oversized length
// must not be cast.
int Length(std::size_t N) {
  if (N > INT_MAX) throw Exception("Out of memory");
  return static_cast<int>(N);
}

} // namespace

bool FitsAnsiCodePage(std::wstring_view Text) {
  // The system call fails on a zero length, which would read as "does not fit".
  if (Text.empty()) return true;
  // A UTF-8 code page holds everything, and refuses the "default character used" question.
  if (GetACP() == CP_UTF8) return true;
  BOOL usedDefault = FALSE;
  // Only measures; the flag makes a look-alike substitution count as a default character.
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, Text.data(), Length(Text.size()), nullptr, 0,
                                    nullptr, &usedDefault);
  return n > 0 && !usedDefault;
}

std::string WideToUtf8(std::wstring_view Text) {
  if (Text.empty()) return {};
  // With an explicit length no terminator is counted: a lone euro sign gives 3.
  const int n = WideCharToMultiByte(CP_UTF8, 0, Text.data(), Length(Text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, Text.data(), Length(Text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

TBStr Utf8ToBStr(std::string_view Text) {
  if (Text.empty()) return WideToBStr(std::wstring_view());
  const int n = MultiByteToWideChar(CP_UTF8, 0, Text.data(), Length(Text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, Text.data(), Length(Text.size()), wide.data(), n);
  return WideToBStr(wide);
}

} // namespace tavrel
