// Texts cross the automation boundary as UTF-16 BSTRs and live inside as 8-bit text in the system's
// ANSI code page: these are the only conversions between the two.
#pragma once

#include <string>
#include <string_view>

#include "hosting/com/com_handles.h"

namespace tavrel {

// Raise EOleSysError(E_OUTOFMEMORY), a tavrel::Exception, when the system cannot allocate.
TBStr AnsiToBStr(std::string_view text);
TBStr WideToBStr(std::wstring_view text);
std::wstring AnsiToWide(std::string_view text);
std::string WideToAnsi(std::wstring_view text);
// A null BSTR reads as the empty text.
std::string BStrToAnsi(BSTR text);
inline std::wstring_view BStrView(BSTR text) { return text ? std::wstring_view(text, SysStringLen(text)) : std::wstring_view(); }

} // namespace tavrel
