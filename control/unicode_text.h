// Texts the control hands to the text layer, which speaks UTF-8: whether a host's text survives the
// ANSI code page (the path every text took before), and the UTF-8 forms both ways.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <string_view>

#include "hosting/com/ansi_text.h"

namespace tavrel {

// True when the ANSI code page holds every character of Text, so that converting it loses nothing
// (no "?", no best-fit look-alike).
bool FitsAnsiCodePage(std::wstring_view Text);
std::string WideToUtf8(std::wstring_view Text);
TBStr Utf8ToBStr(std::string_view Text);

} // namespace tavrel
