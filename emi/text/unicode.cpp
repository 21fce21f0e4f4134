/*
 * Decodes UTF-8, UTF-16BE and Latin-1 octets into code points and encodes code points back.
 * Utf8Next does the UTF-8 decoding one sequence at a time; Utf8ToCodePoints repeats it, and ends
 * because each call takes at least one octet. The UTF-8 and UTF-16 encoders put U+FFFD in place of
 * surrogates and values past U+10FFFF before writing, while Latin-1 cannot hold U+FFFD and uses
 * "?".
 */
#include "emi/text/unicode.h"

namespace tavrel {

namespace {

bool IsSurrogate(char32_t C) { return C >= 0xD800 && C <= 0xDFFF; }

} // namespace

std::size_t Utf8Next(std::string_view S, std::size_t I, char32_t& C) {
  const unsigned char B = static_cast<unsigned char>(S[I]);
  int Extra;
  if (B < 0x80) { C = B; return 1; }
  // C0, C1, F5 to FF and a stray continuation octet can start no sequence: they fall to the last
  // branch and take one octet.
  if (B >= 0xC2 && B <= 0xDF) { Extra = 1; C = B & 0x1F; }
  else if (B >= 0xE0 && B <= 0xEF) { Extra = 2; C = B & 0x0F; }
  else if (B >= 0xF0 && B <= 0xF4) { Extra = 3; C = B & 0x07; }
  else { C = ReplacementChar; return 1; }
  std::size_t J = I + 1;
  int Got = 0;
  // Stops before the first octet that is no continuation, so a broken sequence swallows nothing
  // after it: E2 82 41 gives U+FFFD over two octets, then "A".
  while (Got < Extra && J < S.size() && (static_cast<unsigned char>(S[J]) & 0xC0) == 0x80) {
    C = (C << 6) | (static_cast<unsigned char>(S[J]) & 0x3F);
    ++J;
    ++Got;
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  const char32_t Min = Extra == 1 ? 0x80 : Extra == 2 ? 0x800 : 0x10000;
  // E0 80 AF decodes to 0x2F, under the 0x800 that a three-octet form must reach, and is replaced.
  if (Got < Extra || C < Min || C > 0x10FFFF || IsSurrogate(C)) C = ReplacementChar;
  return J - I;
}

std::u32string Utf8ToCodePoints(std::string_view S) {
  std::u32string Out;
  Out.reserve(S.size());
  char32_t C;
  for (std::size_t I = 0; I < S.size();) {
    I += Utf8Next(S, I, C);
    Out.push_back(C);
  }
  return Out;
}

std::string CodePointsToUtf8(std::u32string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (char32_t C : Text) {
    if (C > 0x10FFFF || IsSurrogate(C)) C = ReplacementChar;
    if (C < 0x80) {
      Out.push_back(static_cast<char>(C));
    } else if (C < 0x800) {
      Out.push_back(static_cast<char>(0xC0 | (C >> 6)));
      Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    } else if (C < 0x10000) {
      Out.push_back(static_cast<char>(0xE0 | (C >> 12)));
      Out.push_back(static_cast<char>(0x80 | ((C >> 6) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    } else {
      Out.push_back(static_cast<char>(0xF0 | (C >> 18)));
      Out.push_back(static_cast<char>(0x80 | ((C >> 12) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | ((C >> 6) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    }
  }
  return Out;
}

std::string CodePointsToUtf16BE(std::u32string_view Text) {
  std::string Out;
  Out.reserve(Text.size() * 2);
  auto Unit = [&Out](unsigned U) {
    Out.push_back(static_cast<char>(U >> 8));
    Out.push_back(static_cast<char>(U & 0xFF));
  };
  for (char32_t C : Text) {
    if (C > 0x10FFFF || IsSurrogate(C)) C = ReplacementChar;
    if (C < 0x10000) {
      Unit(static_cast<unsigned>(C));
    } else {
      // U+1F600 gives V = 0xF600: its high ten bits, 0x3D, make D83D and its low ten, 0x200, make
      // DE00.
      const char32_t V = C - 0x10000;
      Unit(0xD800 + static_cast<unsigned>(V >> 10));
      Unit(0xDC00 + static_cast<unsigned>(V & 0x3FF));
    }
  }
  return Out;
}

std::u32string Utf16BEToCodePoints(std::string_view S) {
  std::u32string Out;
  Out.reserve(S.size() / 2 + 1);
  const std::size_t Units = S.size() / 2;
  auto At = [&S](std::size_t I) {
    return static_cast<char32_t>((static_cast<unsigned char>(S[2 * I]) << 8) | static_cast<unsigned char>(S[2 * I + 1]));
  };
  for (std::size_t I = 0; I < Units; ++I) {
    const char32_t U = At(I);
    // A high surrogate pairs only with a low one right behind it. Otherwise it alone becomes
    // U+FFFD and the next unit is read afresh, so D800 0041 still yields "A".
    if (U >= 0xD800 && U <= 0xDBFF && I + 1 < Units) {
      const char32_t L = At(I + 1);
      if (L >= 0xDC00 && L <= 0xDFFF) {
        Out.push_back(0x10000 + ((U - 0xD800) << 10) + (L - 0xDC00));
        ++I;
        continue;
      }
    }
    Out.push_back(IsSurrogate(U) ? ReplacementChar : U);
  }
  if (S.size() % 2 != 0) Out.push_back(ReplacementChar);
  return Out;
}

std::string CodePointsToLatin1(std::u32string_view Text, bool* Lossless) {
  std::string Out;
  Out.reserve(Text.size());
  bool All = true;
  for (char32_t C : Text) {
    if (C <= 0xFF) {
      Out.push_back(static_cast<char>(C));
    } else {
      Out.push_back('?');
      All = false;
    }
  }
  if (Lossless) *Lossless = All;
  return Out;
}

std::u32string Latin1ToCodePoints(std::string_view S) {
  std::u32string Out;
  Out.reserve(S.size());
  // Without the cast, E9 would become 0xFFFFFFE9 where char is signed.
  for (char B : S) Out.push_back(static_cast<unsigned char>(B));
  return Out;
}

std::string_view Utf8Prefix(std::string_view Text, std::size_t MaxOctets) {
  if (Text.size() <= MaxOctets) return Text;
  // Text[cut] is the first octet left out; while it continues a character, the cut moves back to
  // that character's lead octet. 61 C3 A9 limited to 2 octets gives 61 alone.
  std::size_t cut = MaxOctets;
  while (cut > 0 && (static_cast<unsigned char>(Text[cut]) & 0xC0) == 0x80) --cut;  // a continuation octet
  return Text.substr(0, cut);
}

std::string QuotedExcerpt(std::string_view Text, std::size_t MaxOctets) {
  if (Text.size() <= MaxOctets) return "\"" + std::string(Text) + "\"";
  return "\"" + std::string(Utf8Prefix(Text, MaxOctets)) + "...\" (" + std::to_string(Text.size()) + " octets)";
}

} // namespace tavrel
