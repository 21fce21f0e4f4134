/*
 * Checks the hexadecimal text conversion in both directions, from fixed examples and rejected
 * input to a round trip over all byte values.
 */
#include <gtest/gtest.h>

#include "emi/hex.h"
#include "platform/exceptions.h"

namespace tavrel {
namespace {

TEST(Hex, StrToHexWritesTwoUpperCaseDigitsPerByte) {
  EXPECT_EQ(StrToHex("abc"), "616263");
  EXPECT_EQ(StrToHex(""), "");
  // The explicit length is needed because the first byte is NUL, which would otherwise end the
  // string at once.
  EXPECT_EQ(StrToHex(std::string("\x00\x0F\xAF\xFF", 4)), "000FAFFF");
}

TEST(Hex, HexToStrReadsPairsInEitherCase) {
  struct Case {
    const char* In;
    std::string Out;
  } const Cases[] = {
      {"", ""},
      {"4a4B", "JK"},
      {"414", std::string("A\x04", 2)},  // an odd last digit stands for itself
      {"00ff", std::string("\x00\xFF", 2)},
      {"f", "\x0F"},
  };
  for (const auto& C : Cases) EXPECT_EQ(HexToStr(C.In), C.Out) << C.In;
}

TEST(Hex, HexToStrRejectsANonHexPairOrTail) {
  for (const char* Bad : {"4G", "G4", "41 2", "41-1", "41$1", "41z", "0x41"})
    EXPECT_THROW(HexToStr(Bad), EConvertError) << Bad;
}

TEST(Hex, RoundTripsEveryByte) {
  std::string All;
  // An int counter can reach 256 and end the loop; an 8-bit one would wrap.
  for (int C = 0; C < 256; ++C) All += static_cast<char>(C);
  EXPECT_EQ(HexToStr(StrToHex(All)), All);
}

} // namespace
} // namespace tavrel
