// The character layer of the text codec: the GSM default alphabet with its escapes, UTF-8, UTF-16BE
// with surrogate pairs, Latin-1 and 7-bit packing.
#include <gtest/gtest.h>

#include <string>

#include "emi/hex.h"
#include "emi/text/gsm_alphabet.h"
#include "emi/text/septets.h"
#include "emi/text/unicode.h"

namespace tavrel {
namespace {

std::string ToGsmHex(const std::string& Utf8, bool* Lossless = nullptr) {
  return StrToHex(CodePointsToGsm(Utf8ToCodePoints(Utf8), Lossless));
}
std::string FromGsmHex(const std::string& Hex) { return CodePointsToUtf8(GsmToCodePoints(HexToStr(Hex))); }

TEST(TextAlphabet, GsmCodesOfCharacters) {
  struct Case {
    const char* Utf8;
    const char* Hex;
  } const Cases[] = {
      {"", ""},
      {"Hello", "48656C6C6F"},
      {"@", "00"},
      {"Caf\xC3\xA9 \xE2\x82\xAC", "43616605201B65"},  // "Café €"
      {"\xC2\xA3$\xC2\xA5\xC3\xA8", "01020304"},
      {"[x]", "1B3C781B3E"},
      {"{}\\^~|", "1B281B291B2F1B141B3D1B40"},
      {"\xCE\x94\xCE\xA9_", "101511"},                // Greek capitals of the basic table
      {"\xC3\x84\xC3\x96\xC3\x91\xC3\x9C\xC2\xA7\xC2\xBF\xC3\xA4\xC3\xB6\xC3\xB1\xC3\xBC\xC3\xA0", "5B5C5D5E5F607B7C7D7E7F"},
      {"\r\n", "0D0A"},
  };
  for (const auto& C : Cases) {
    bool Lossless = false;
    EXPECT_EQ(ToGsmHex(C.Utf8, &Lossless), C.Hex) << C.Utf8;
    EXPECT_TRUE(Lossless) << C.Utf8;
    EXPECT_EQ(FromGsmHex(C.Hex), C.Utf8) << C.Hex;
  }
}

TEST(TextAlphabet, EveryBasicAndExtensionCodeRoundTrips) {
  for (int Code = 0; Code < 128; ++Code) {
    if (Code == GsmEscape) continue;
    const std::string Septet(1, static_cast<char>(Code));
    EXPECT_EQ(CodePointsToGsm(GsmToCodePoints(Septet)), Septet) << Code;
  }
  for (int Code : {0x0A, 0x14, 0x28, 0x29, 0x2F, 0x3C, 0x3D, 0x3E, 0x40, 0x65}) {
    const std::string Pair = {static_cast<char>(GsmEscape), static_cast<char>(Code)};
    const std::u32string Cps = GsmToCodePoints(Pair);
    ASSERT_EQ(Cps.size(), 1u) << Code;
    EXPECT_EQ(GsmSeptets(Cps[0]), 2) << Code;
    EXPECT_EQ(CodePointsToGsm(Cps), Pair) << Code;
  }
}

TEST(TextAlphabet, OutsideTheAlphabet) {
  bool Lossless = true;
  EXPECT_EQ(ToGsmHex("\xD0\x94\xD0\xB0", &Lossless), "3F3F");  // Cyrillic "Да"
  EXPECT_FALSE(Lossless);
  EXPECT_FALSE(FitsGsm(Utf8ToCodePoints("ok \xF0\x9F\x98\x80")));
  EXPECT_TRUE(FitsGsm(Utf8ToCodePoints("ok \xE2\x82\xAC [1]")));
  EXPECT_EQ(GsmSeptets(U'`'), 0);
  // An escape before a code without an extension reads as the basic character, one at the end as a
  // space, an octet above 0x7F as the replacement character.
  EXPECT_EQ(FromGsmHex("1B41"), "A");
  EXPECT_EQ(FromGsmHex("411B"), "A ");
  EXPECT_EQ(FromGsmHex("41FF"), "A\xEF\xBF\xBD");
}

TEST(TextAlphabet, Utf8AndUtf16) {
  struct Case {
    const char* Utf8;
    const char* Utf16Hex;
  } const Cases[] = {
      {"", ""},
      {"A", "0041"},
      {"\xC3\xA9", "00E9"},
      {"\xE2\x82\xAC", "20AC"},
      {"\xD0\x9F\xD1\x80\xD0\xB8", "041F04400438"},
      {"\xF0\x9F\x98\x80", "D83DDE00"},  // U+1F600, a surrogate pair
      {"a\xF0\x9F\x92\xA9" "b", "0061D83DDCA90062"},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(StrToHex(CodePointsToUtf16BE(Utf8ToCodePoints(C.Utf8))), C.Utf16Hex) << C.Utf8;
    EXPECT_EQ(CodePointsToUtf8(Utf16BEToCodePoints(HexToStr(C.Utf16Hex))), C.Utf8) << C.Utf16Hex;
  }
}

TEST(TextAlphabet, MalformedInputBecomesReplacementCharacters) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string In;
    std::string Out;
  } const Utf8Cases[] = {
      {"a\x80" "b", "a" + R + "b"},        // a lone continuation byte
      {"\xC3", R},                          // cut short
      {"\xE2\x82" "A", R + "A"},           // cut short before an ASCII character
      {"\xC0\xAF", R + R},                  // overlong "/"
      {"\xED\xA0\x80", R},                  // an encoded surrogate
      {"\xF4\x90\x80\x80", R},              // past U+10FFFF
  };
  for (const auto& C : Utf8Cases) EXPECT_EQ(CodePointsToUtf8(Utf8ToCodePoints(C.In)), C.Out) << StrToHex(C.In);

  struct Utf16Case {
    const char* Hex;
    std::string Out;
  } const Utf16Cases[] = {
      {"D83D", R},             // a high surrogate at the end
      {"DE000041", R + "A"},   // a low surrogate alone
      {"D83D0041", R + "A"},   // a high surrogate before a BMP character
      {"004100", "A" + R},     // an odd octet at the end
  };
  for (const auto& C : Utf16Cases)
    EXPECT_EQ(CodePointsToUtf8(Utf16BEToCodePoints(HexToStr(C.Hex))), C.Out) << C.Hex;
}

TEST(TextAlphabet, Latin1) {
  bool Lossless = false;
  EXPECT_EQ(StrToHex(CodePointsToLatin1(Utf8ToCodePoints("Caf\xC3\xA9"), &Lossless)), "436166E9");
  EXPECT_TRUE(Lossless);
  EXPECT_EQ(CodePointsToLatin1(Utf8ToCodePoints("\xE2\x82\xAC"), &Lossless), "?");
  EXPECT_FALSE(Lossless);
  EXPECT_EQ(CodePointsToUtf8(Latin1ToCodePoints("\xE9\xFF")), "\xC3\xA9\xC3\xBF");
}

TEST(TextAlphabet, SeptetPacking) {
  struct Case {
    const char* SeptetsHex;
    const char* PackedHex;
  } const Cases[] = {
      {"", ""},
      {"41", "41"},
      {"414C504841004E554D", "412614190438AB4D"},  // "ALPHA@NUM"
      {"41424344454647", "41E19058341E01"},        // 7 septets: 49 bits in 7 octets
      {"4142434445464700", "41E19058341E01"},      // 8 septets, the last "@": 56 bits, the same octets
      {"7F7F7F7F7F7F7F7F", "FFFFFFFFFFFFFF"},
  };
  for (const auto& C : Cases) {
    const std::string Septets = HexToStr(C.SeptetsHex);
    EXPECT_EQ(StrToHex(PackSeptets(Septets)), C.PackedHex) << C.SeptetsHex;
    EXPECT_EQ(StrToHex(UnpackSeptets(HexToStr(C.PackedHex), Septets.size())), C.SeptetsHex) << C.PackedHex;
  }
  // Asking for more septets than the octets hold gives what they hold.
  EXPECT_EQ(UnpackSeptets(HexToStr("41"), 5).size(), 1u);
}

} // namespace
} // namespace tavrel
