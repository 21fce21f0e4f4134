// Hexadecimal text form of 8-bit strings: how EMI carries alphanumeric message texts, passwords and
// transparent (binary) data.
#pragma once

#include <string>
#include <string_view>

namespace tavrel {

// Each byte as two upper-case hexadecimal digits: "abc" gives "616263".
std::string StrToHex(std::string_view S);

// S read two characters at a time from the start, each pair a hexadecimal number in either case
// giving one byte. An odd last character is read on its own ("414" gives "A\x04"). Raises
// EConvertError on a pair (or last character) that is not hexadecimal.
std::string HexToStr(std::string_view S);

} // namespace tavrel
