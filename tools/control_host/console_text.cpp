/*
 * Turns UTF-16 text, hexadecimal digits, automation dates and HRESULTs into strings the console
 * can print, and bytes of a code page into UTF-16. The BSTR overload and FailureText both go
 * through the first Utf8. Nothing is kept between calls, but FailureText reads the thread's error
 * info, so call it straight after the failing call.
 */
#include "tools/control_host/console_text.h"

#include <cstdio>

#include "hosting/com/ansi_text.h"
#include "hosting/com/com_handles.h"

namespace tavrel::host {

std::string Utf8(std::wstring_view text) {
  if (text.empty()) return {};
  // The first call only measures, the second fills. Passing the length explicitly keeps embedded
  // zeros and adds no terminator to the count.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(size > 0 ? size : 0, '\0');
  // A size of 0 means the conversion failed, and the result is then empty.
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::string Utf8(BSTR text) { return text ? Utf8(std::wstring_view(text, SysStringLen(text))) : std::string(); }

std::wstring Wide(std::string_view text, UINT codePage) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(size > 0 ? size : 0, L'\0');
  if (size > 0) MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::optional<std::string> FromHex(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  // An odd length is refused first, so text[i + 1] below stays in range. "4a6F" gives 4 * 16 + 10
  // = 74 and 6 * 16 + 15 = 111, the bytes "Jo"; empty text gives an empty string, not nullopt.
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

std::string DateText(DATE value) {
  SYSTEMTIME t;
  if (value == 0) return "none";
  if (!VariantTimeToSystemTime(value, &t)) return "invalid date " + std::to_string(value);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return buf;
}

std::string FailureText(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  std::string text = code;
  TComPtr<IErrorInfo> info;
  TBStr description;
  // GetErrorInfo also clears the thread's error object, so a second call for the same failure
  // yields the code alone.
  if (GetErrorInfo(0, info.Put()) == S_OK && info && SUCCEEDED(info->GetDescription(description.Put())) &&
      description.Get())
    text += " " + Utf8(description.Get());
  return text;
}

} // namespace tavrel::host
