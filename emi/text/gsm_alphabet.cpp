/*
 * Converts between Unicode code points and unpacked GSM septets. The encoding side goes through
 * Lookup, whose single byte says whether a character is missing, basic or escaped, so that
 * measuring, testing and appending agree on every character. The decoding side reads the same two
 * tables forwards, taking a second byte after an escape. The reverse table is shared and only read
 * once it is built.
 */
#include "emi/text/gsm_alphabet.h"

#include <array>

#include "emi/text/unicode.h"

namespace tavrel {

namespace {

// The basic table, indexed by septet. 0x1B (the escape) reads as a space when it stands alone.
constexpr char32_t Basic[128] = {
    u'@',  u'\u00A3', u'$',  u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC',
    u'\u00F2', u'\u00C7', u'\n', u'\u00D8', u'\u00F8', u'\r', u'\u00C5', u'\u00E5',
    u'\u0394', u'_', u'\u03A6', u'\u0393', u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8',
    u'\u03A3', u'\u0398', u'\u039E', u' ', u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9',
    u' ', u'!', u'"', u'#', u'\u00A4', u'%', u'&', u'\'', u'(', u')', u'*', u'+', u',', u'-', u'.', u'/',
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', u'<', u'=', u'>', u'?',
    u'\u00A1', u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7',
    u'\u00BF', u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', u'\u00E4', u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0',
};

struct TExtension {
  unsigned char Code;
  char32_t Char;
};
constexpr TExtension Extension[] = {
    {0x0A, u'\f'}, {0x14, u'^'}, {0x28, u'{'}, {0x29, u'}'}, {0x2F, u'\\'},
    {0x3C, u'['},  {0x3D, u'~'}, {0x3E, u']'}, {0x40, u'|'}, {0x65, u'\u20AC'},
};

// Reverse lookup for the characters below U+0100 (almost every text), built once: the septet, or
// 0x80 | code for an extension character, or 0xFF for none.
struct TReverse {
  std::array<unsigned char, 256> Low{};
  TReverse() {
    Low.fill(0xFF);
    // Counting down would let the lowest septet win if a character stood twice. The escape's
    // placeholder space is skipped, so that a space encodes as 0x20 and never as a lone 0x1B.
    for (int I = 127; I >= 0; --I)
      if (I != GsmEscape && Basic[I] < 256) Low[Basic[I]] = static_cast<unsigned char>(I);
    // "{" is stored as 0x80 | 0x28 = 0xA8. The euro sign is above the table's range, so Lookup
    // handles it itself.
    for (const auto& E : Extension)
      if (E.Char < 256) Low[E.Char] = static_cast<unsigned char>(0x80 | E.Code);
  }
};
const TReverse& Reverse() {
  // Built on the first call; the language makes concurrent first callers wait for the one
  // construction.
  static const TReverse R;
  return R;
}

// 0xFF: none; bit 7 set: extension code.
unsigned char Lookup(char32_t C) {
  if (C < 256) return Reverse().Low[C];
  if (C == u'\u20AC') return 0x80 | 0x65;
  // Of the basic characters only the Greek capitals lie above U+00FF, so the scan serves them and
  // characters that have no septet.
  for (int I = 0; I < 128; ++I)
    if (Basic[I] == C && I != GsmEscape) return static_cast<unsigned char>(I);
  return 0xFF;
}

} // namespace

int GsmSeptets(char32_t C) {
  const unsigned char L = Lookup(C);
  return L == 0xFF ? 0 : (L & 0x80) ? 2 : 1;
}

bool FitsGsm(std::u32string_view Text) {
  for (char32_t C : Text)
    if (Lookup(C) == 0xFF) return false;
  return true;
}

bool AppendGsm(char32_t C, std::string& Out) {
  const unsigned char L = Lookup(C);
  if (L == 0xFF) return false;
  // "{" (0xA8) goes out as 0x1B 0x28: bit 7 is only a marker and is masked off below.
  if (L & 0x80) Out.push_back(static_cast<char>(GsmEscape));
  Out.push_back(static_cast<char>(L & 0x7F));
  return true;
}

std::string CodePointsToGsm(std::u32string_view Text, bool* Lossless) {
  std::string Out;
  Out.reserve(Text.size());
  bool All = true;
  for (char32_t C : Text) {
    if (!AppendGsm(C, Out)) {
      Out.push_back('?');
      All = false;
    }
  }
  if (Lossless) *Lossless = All;
  return Out;
}

std::u32string GsmToCodePoints(std::string_view S) {
  std::u32string Out;
  Out.reserve(S.size());
  for (std::size_t I = 0; I < S.size(); ++I) {
    const unsigned char B = static_cast<unsigned char>(S[I]);
    if (B > 0x7F) {
      Out.push_back(ReplacementChar);
      continue;
    }
    if (B != GsmEscape) {
      Out.push_back(Basic[B]);
      continue;
    }
    if (I + 1 >= S.size()) {
      Out.push_back(u' ');
      continue;
    }
    // Takes the escaped code too, so the pair yields one character even when its second byte is
    // invalid.
    const unsigned char N = static_cast<unsigned char>(S[++I]);
    if (N > 0x7F) {
      Out.push_back(ReplacementChar);
      continue;
    }
    // The basic character is the fallback: 0x1B 0x65 gives the euro sign, 0x1B 0x41 gives "A".
    char32_t C = Basic[N];
    for (const auto& E : Extension)
      if (E.Code == N) C = E.Char;
    Out.push_back(C);
  }
  return Out;
}

} // namespace tavrel
