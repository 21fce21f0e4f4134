// Originators: plain, international and alphanumeric senders, both ways.
#include <gtest/gtest.h>

#include "emi/text/originator.h"
#include "emi/text/text_error.h"

namespace tavrel {
namespace {

TEST(TextOriginator, EncodesAndDecodes) {
  struct Case {
    const char* Sender;
    const char* OAdC;
    const char* OTOA;
    const char* Decoded;  // what reading the fields back gives
  } const Cases[] = {
      {"", "", "", ""},
      {"4477", "4477", "", "4477"},
      {"#1234", "1234", "", "1234"},
      {"+4915100000001", "4915100000001", "1139", "+4915100000001"},
      {"ALPHA@NUM", "10412614190438AB4D", "5039", "ALPHA@NUM"},
      {"MyShop", "0BCDFC14FD8603", "5039", "MyShop"},     // as the reference gateway writes it
      {"A", "0241", "5039", "A"},
      {"ABCDEFGHIJK", "1441E19058341E9149E512", "5039", "ABCDEFGHIJK"},  // 11 characters, the most
      {"ABCDEFG", "0D41E19058341E01", "5039", "ABCDEFG"},
      {"ABCDEFG@", "0E41E19058341E01", "5039", "ABCDEFG@"},  // "@" (septet 0) at the end
      {"Shop\xE2\x82\xAC", "0B53F41BBE2903", "5039", "Shop\xE2\x82\xAC"},  // the escape counts
      {"Info 24", "0D49B7F90D92D100", "5039", "Info 24"},
  };
  for (const auto& C : Cases) {
    const TOriginatorFields F = EncodeOriginator(C.Sender);
    EXPECT_EQ(F.OAdC, C.OAdC) << C.Sender;
    EXPECT_EQ(F.OTOA, C.OTOA) << C.Sender;
    EXPECT_EQ(DecodeOriginator(F.OAdC, F.OTOA), C.Decoded) << C.Sender;
  }
}

TEST(TextOriginator, RefusesWhatCannotBeWritten) {
  const char* const Refused[] = {
      "ABCDEFGHIJKL",                      // 12 characters
      "Shop\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC",  // 4 + 4 x 2 septets = 12
      "\xD0\x9C\xD0\xB0\xD0\xB3",          // Cyrillic
      "+49 151",                           // "+" and not only digits
      "12345678901234567",                 // OAdC holds 16 digits
      "+12345678901234567",
      "#12345678901234567",
  };
  for (const char* S : Refused) EXPECT_THROW(EncodeOriginator(S), ETextError) << S;
  for (const char* S : {"1234567890123456", "+1234567890123456", "#1234567890123456"})
    EXPECT_NO_THROW(EncodeOriginator(S)) << S;
}

TEST(TextOriginator, DecodesWhatOthersWrite) {
  struct Case {
    const char* OAdC;
    const char* OTOA;
    const char* Sender;
  } const Cases[] = {
      {"0BCDFC14FD8603", "5039", "MyShop"},
      {"4915100000001", "1139", "+4915100000001"},
      {"4915100000001", "", "4915100000001"},
      {"ZZ", "5039", "ZZ"},                 // not hexadecimal: kept
      {"", "5039", ""},
      {"00", "5039", "00"},                 // no septets
      {"1441", "5039", "1441"},             // 11 septets announced, one octet there
      {"491A", "1139", "491A"},             // 1139 with letters: kept
  };
  for (const auto& C : Cases) EXPECT_EQ(DecodeOriginator(C.OAdC, C.OTOA), C.Sender) << C.OAdC;
}

} // namespace
} // namespace tavrel
