// Conversions between Unicode code points and the byte forms a short message uses: UTF-8 (what hosts
// and the command line hand over), UTF-16 big-endian without byte order mark (UCS2 in GSM terms,
// characters beyond the BMP as surrogate pairs) and Latin-1. Pure functions, no state.
//
// Nothing here raises: a malformed UTF-8 sequence, a lone surrogate or an odd trailing byte becomes
// U+FFFD, so that text from outside is shown, never dropped.
#pragma once

#include <string>
#include <string_view>

namespace tavrel {

constexpr char32_t ReplacementChar = 0xFFFD;

std::u32string Utf8ToCodePoints(std::string_view Utf8);
// The character of the UTF-8 sequence at Utf8[At] (At < size) in C, and the octets it takes: a
// malformed sequence is U+FFFD over its lead octet and the continuation octets that followed it.
std::size_t Utf8Next(std::string_view Utf8, std::size_t At, char32_t& C);
std::string CodePointsToUtf8(std::u32string_view Text);

// Two octets per BMP character, four (a surrogate pair) per character beyond it.
std::string CodePointsToUtf16BE(std::u32string_view Text);
std::u32string Utf16BEToCodePoints(std::string_view Octets);
// How many UTF-16 units a code point takes: 2 beyond the BMP, else 1.
inline int Utf16Units(char32_t C) { return C > 0xFFFF ? 2 : 1; }

// Characters above U+00FF become "?"; Lossless (when given) says whether none did.
std::string CodePointsToLatin1(std::u32string_view Text, bool* Lossless = nullptr);
std::u32string Latin1ToCodePoints(std::string_view Octets);

// At most MaxOctets octets of UTF-8 Text, cut at a character's start.
std::string_view Utf8Prefix(std::string_view Text, std::size_t MaxOctets);

// Text from outside quoted in a message: at most MaxOctets octets of it, cut at a character's start and
// followed by "..." and its whole length when cut, so that a message (and a record that holds it)
// stays short whatever the input held.
std::string QuotedExcerpt(std::string_view Text, std::size_t MaxOctets = 40);

} // namespace tavrel
