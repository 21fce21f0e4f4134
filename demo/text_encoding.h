// The text of a file a user edited, as UTF-8 whatever the editor saved: UTF-8 with or without a byte
// order mark (Notepad, PowerShell 7), UTF-16 with its mark (PowerShell 5's Out-File, "Unicode" in
// Notepad), or the ANSI code page of Western Windows (Windows-1252), which is how a file that is not
// valid UTF-8 is read.
#pragma once

#include <string>
#include <string_view>

namespace tavrel::demo {

std::string FileTextAsUtf8(std::string_view bytes);

// True when bytes is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

} // namespace tavrel::demo
