// Text for the SChannel client: UTF-8 and UTF-16 both ways, and the system's words for a status.
// Private to platform/win32.
#pragma once

#include <string>

namespace tavrel {
namespace schannel {

std::wstring Wide(const std::string& text);
// Empty for a null text.
std::string Utf8(const wchar_t* text);
// "0x0000abcd"
std::string Hex(unsigned long value);
// The system's words for an SSPI or certificate status, one line, with its number.
std::string StatusText(long status);
// StatusText of the calling thread's last error.
std::string LastErrorText();

} // namespace schannel
} // namespace tavrel
