// Texts for the console: automation strings and dates as UTF-8, failing HRESULTs with the error
// information the control published.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <optional>
#include <string>
#include <string_view>

namespace tavrel::host {

std::string Utf8(std::wstring_view text);
// A null BSTR is the empty text.
std::string Utf8(BSTR text);
// text in the given code page (UTF-8 unless told).
std::wstring Wide(std::string_view text, UINT codePage = CP_UTF8);

// The bytes that an even run of hexadecimal digits spells; nothing when text is not one.
std::optional<std::string> FromHex(std::string_view text);

// yyyy-mm-dd hh:mm:ss in the SMSC's local time; "none" for 0.
std::string DateText(DATE value);

// "0x8000FFFF" plus the description of the calling thread's error info, when the failing member set one.
std::string FailureText(HRESULT hr);

} // namespace tavrel::host
