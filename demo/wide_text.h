// UTF-8 inside the demo, UTF-16 at the window and automation boundary (Windows only).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace tavrel::demo {

std::string Utf8(std::wstring_view text);
std::wstring Wide(std::string_view text);
// The text of a window.
std::wstring WindowText(HWND window);

} // namespace tavrel::demo
