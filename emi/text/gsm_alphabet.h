// The GSM 03.38 default alphabet: 128 basic characters, one septet each, and the extension table
// reached through the escape 0x1B (form feed, ^ { } \ [ ~ ] | and the euro sign), two septets each.
// A GSM string here holds one septet per byte (0x00..0x7F), unpacked: that is how MT 3 text travels in
// AMsg, and what the 7-bit packing of an alphanumeric originator starts from.
#pragma once

#include <string>
#include <string_view>

namespace tavrel {

constexpr unsigned char GsmEscape = 0x1B;

// 1 or 2 septets for a character of the alphabet, 0 for one outside it.
int GsmSeptets(char32_t C);
bool FitsGsm(std::u32string_view Text);

// Appends the septet (or escape and septet) of C; false, nothing appended, when C is outside.
bool AppendGsm(char32_t C, std::string& Out);
// Characters outside the alphabet become "?"; Lossless (when given) says whether none did.
std::string CodePointsToGsm(std::u32string_view Text, bool* Lossless = nullptr);

// An escape before a code the extension table does not hold stands for the basic character of that
// code (as handsets show it), a trailing escape for a space, a byte above 0x7F for U+FFFD.
std::u32string GsmToCodePoints(std::string_view Septets);

} // namespace tavrel
