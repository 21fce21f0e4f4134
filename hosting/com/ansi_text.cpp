/*
 * Converts text between UTF-16 and the system's ANSI code page by calling the Windows converter
 * twice, first for the length and then for the characters. The BSTR forms are built on those two
 * conversions.
 */
#include "hosting/com/ansi_text.h"

#include <climits>

#include "hosting/com/ole_error.h"

namespace tavrel {

namespace {

// Carries its code, so that every boundary answers E_OUTOFMEMORY for it.
[[noreturn]] void OutOfMemory() { throw EOleSysError("Out of memory", E_OUTOFMEMORY); }

// The Windows converters take an int, where -1 means null-terminated input, so a larger size must
// raise instead of being cut.
int CheckedLength(size_t n) {
  if (n > INT_MAX) OutOfMemory();
  return static_cast<int>(n);
}

} // namespace

std::wstring AnsiToWide(std::string_view text) {
  // The converter treats a length of 0 as an error, so empty text is answered here.
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), CheckedLength(text.size()), nullptr, 0);
  std::wstring result(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), CheckedLength(text.size()), result.data(), n);
  return result;
}

std::string WideToAnsi(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_ACP, 0, text.data(), CheckedLength(text.size()), nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), CheckedLength(text.size()), result.data(), n, nullptr, nullptr);
  return result;
}

// The explicit length keeps embedded nulls, and empty text gives an allocated BSTR of length 0,
// not null.
TBStr WideToBStr(std::wstring_view text) {
  BSTR s = SysAllocStringLen(text.data(), static_cast<UINT>(CheckedLength(text.size())));
  if (!s) OutOfMemory();
  return TBStr(s);
}

TBStr AnsiToBStr(std::string_view text) { return WideToBStr(AnsiToWide(text)); }

std::string BStrToAnsi(BSTR text) { return WideToAnsi(BStrView(text)); }

} // namespace tavrel
