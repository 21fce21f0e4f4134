// Texts cross the automation boundary as UTF-16 BSTRs and live inside as 8-bit text in the system's
// ANSI code page: these are the only conversions between the two.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <string_view>
#include <utility>

namespace tavrel {

// An owned BSTR (SysFreeString on reset). A null BSTR is the empty text.
class TBStr {
public:
  TBStr() = default;
  explicit TBStr(BSTR owned) : FStr(owned) {}
  TBStr(TBStr&& other) noexcept : FStr(std::exchange(other.FStr, nullptr)) {}
  TBStr& operator=(TBStr&& other) noexcept { std::swap(FStr, other.FStr); return *this; }
  TBStr(const TBStr&) = delete;
  TBStr& operator=(const TBStr&) = delete;
  ~TBStr() { Reset(); }

  BSTR Get() const { return FStr; }
  BSTR Detach() { return std::exchange(FStr, nullptr); }
  void Reset() { if (BSTR s = std::exchange(FStr, nullptr)) SysFreeString(s); }
  BSTR* Put() { Reset(); return &FStr; }

private:
  BSTR FStr = nullptr;
};

// Raise EOutOfMemory-like errors (tavrel::Exception) when the system cannot allocate.
TBStr AnsiToBStr(std::string_view text);
TBStr WideToBStr(std::wstring_view text);
std::wstring AnsiToWide(std::string_view text);
std::string WideToAnsi(std::wstring_view text);
// A null BSTR reads as the empty text.
std::string BStrToAnsi(BSTR text);
inline std::wstring_view BStrView(BSTR text) { return text ? std::wstring_view(text, SysStringLen(text)) : std::wstring_view(); }

} // namespace tavrel
