/*
 * Converts between the UTF-8 used in the program's strings and the UTF-16 of Windows calls, and
 * builds the one-line status texts that failure messages end with. StatusText rests on the other
 * helpers: Utf8 for the system's words and Hex for the number.
 */
#include "platform/win32/schannel_text.h"

#include <windows.h>

#include <cstdio>

namespace tavrel {
namespace schannel {

std::wstring Wide(const std::string& text) {
  // MultiByteToWideChar treats a zero length as an error, so empty text is answered here.
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Utf8(const wchar_t* text) {
  if (text == nullptr || *text == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // With -1 the count includes the ending zero: "AES" gives 4, and the string gets 3 characters.
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::string Hex(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", value);
  return text;
}

std::string StatusText(long status) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n > 0 ? Utf8(text) : std::string();
  if (text != nullptr) LocalFree(text);
  // Trailing breaks and full stops go so that the number can follow: "Access is denied.\r\n" for 5
  // becomes "Access is denied (0x00000005)".
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  const std::string number = Hex(static_cast<unsigned long>(status));
  return out.empty() ? number : out + " (" + number + ")";
}

std::string LastErrorText() { return StatusText(static_cast<long>(GetLastError())); }

} // namespace schannel
} // namespace tavrel
