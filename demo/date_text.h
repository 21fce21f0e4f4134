// Date-times as the user's default rendering shows them: the short date, a space and the long time,
// the time left out when it is exactly midnight (Windows only).
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

namespace tavrel::demo {

std::string DateTimeText(DATE value);  // UTF-8

} // namespace tavrel::demo
