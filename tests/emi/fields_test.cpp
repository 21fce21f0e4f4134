// Field helpers, address forms and time stamps.
#include <gtest/gtest.h>

#include "emi/format.h"

namespace tavrel {
namespace {

// Empty fields keep their separators, so three empty fields give two slashes and later fields stay
// in position.
TEST(Fields, JoinFields) {
  EXPECT_EQ(JoinFields({}), "");
  EXPECT_EQ(JoinFields({"A"}), "A");
  EXPECT_EQ(JoinFields({"", "", ""}), "//");
  EXPECT_EQ(JoinFields({"A", "", ""}), "A//");
  EXPECT_EQ(JoinFields({"", "x", ""}), "/x/");
}

// The count is separators plus one, which makes the empty string one field. Indexes start at 0,
// and one outside the range gives "" instead of an error: in "a//c/" index 3 is a real empty last
// field, index 4 is past the end, and the two results look the same.
TEST(Fields, FieldCountAndGetField) {
  EXPECT_EQ(FieldCount(""), 1);
  EXPECT_EQ(FieldCount("a/b"), 2);
  EXPECT_EQ(FieldCount("//"), 3);

  struct Case {
    const char* S;
    int Index;
    const char* Field;
  } const Cases[] = {
      {"a/b", 0, "a"},   {"a/b", 1, "b"},  {"a/b", 2, ""},   {"a/b", -1, ""}, {"", 0, ""},
      {"a//c/", 1, ""},  {"a//c/", 2, "c"}, {"a//c/", 3, ""}, {"a//c/", 4, ""},
  };
  for (const auto& C : Cases) EXPECT_EQ(GetField(C.S, C.Index), C.Field) << C.S << " #" << C.Index;
}

// The result has exactly the requested width: blanks fill on the left, and text that is too long
// loses its leading characters, so "1AF" at width 2 becomes "AF".
TEST(Fields, AlignRight) {
  EXPECT_EQ(AlignRight("F", 2), " F");
  EXPECT_EQ(AlignRight("AF", 2), "AF");
  EXPECT_EQ(AlignRight("1AF", 2), "AF");
  EXPECT_EQ(AlignRight("", 3), "   ");
  EXPECT_EQ(AlignRight("abc", 0), "");
}

// Leading zeros win over the length rules: "00" turns into "+" though it has only two digits, and
// "0123" gets no "#" though it is short.
TEST(Addresses, FromSMSC) {
  struct Case {
    const char* In;
    const char* Out;
  } const Cases[] = {
      {"00123456789012", "+123456789012"},
      {"123456789012", "+123456789012"},  // 12 digits: international without prefix
      {"12345678901", "12345678901"},     // 7 to 11 digits stay
      {"1234567", "1234567"},
      {"123456", "#123456"},              // up to 6 digits: short number
      {"1234", "#1234"},
      {"0123456789", "0123456789"},       // a single leading 0 is national
      {"0123", "0123"},
      {"00", "+"},
      {"MyShop", "MyShop"},
      {"", ""},
  };
  for (const auto& C : Cases) EXPECT_EQ(FromSMSCAddress(C.In), C.Out) << C.In;
}

// The second argument replaces "+". When it is empty the plus is simply dropped, and a 12-digit
// number still reads back as international through FromSMSCAddress.
TEST(Addresses, ToSMSC) {
  EXPECT_EQ(ToSMSCAddress("#1234", "00"), "1234");
  EXPECT_EQ(ToSMSCAddress("+123456789012", "00"), "00123456789012");
  EXPECT_EQ(ToSMSCAddress("+123456789012", ""), "123456789012");
  EXPECT_EQ(ToSMSCAddress("0123456789", "00"), "0123456789");
  EXPECT_EQ(ToSMSCAddress("", "00"), "");
}

// A date is a whole number of days and a time a fraction of one, so adding them gives the moment.
TDateTime At(int Y, int Mo, int D, int H, int Mi, int S) {
  return EncodeDate(Y, Mo, D) + EncodeTime(H, Mi, S, 0);
}

// The order is day, month, two-digit year, hour, minute. Seconds are cut, not rounded: 08:07:59
// gives 0807.
TEST(TimeStamps, DateTimeToEMIDropsSeconds) {
  EXPECT_EQ(DateTimeToEMI(At(2010, 1, 5, 8, 7, 59)), "0501100807");
  EXPECT_EQ(DateTimeToEMI(At(1999, 12, 31, 23, 59, 0)), "3112992359");
}

// Date and time are decoded separately, and a half that is invalid counts as 0 while the other
// half survives.
TEST(TimeStamps, EMIToDateTime) {
  struct Case {
    const char* In;
    TDateTime Out;
  } const Cases[] = {
      {"", 0},
      {"0104071530", At(2007, 4, 1, 15, 30, 0)},
      {"010407153045", At(2007, 4, 1, 15, 30, 45)},
      {"151226014550", At(2026, 12, 15, 1, 45, 50)},
      {"3102071530", EncodeTime(15, 30, 0, 0)},         // no 31 February: time of day only
      {"0104072561", EncodeDate(2007, 4, 1)},           // no 25:61: date only
      {"010407", EncodeDate(2007, 4, 1)},               // no time at all
      {"xx0407153045", EncodeTime(15, 30, 45, 0)},
      {"01040715304x", EncodeDate(2007, 4, 1)},         // bad seconds spoil the whole time
      {"0104991530", At(2099, 4, 1, 15, 30, 0)},        // years are always 20YY
      {"junk", 0},
      // Every part is two decimal digits: no sign, blank or hexadecimal prefix makes one.
      {"1802-2153045", EncodeTime(15, 30, 45, 0)},
      {"0104 71530 5", 0},
      {"$1040715+3045", 0},
      {"0104071530-1", EncodeDate(2007, 4, 1)},
  };
  for (const auto& C : Cases) EXPECT_DOUBLE_EQ(EMIToDateTime(C.In), C.Out) << C.In;
}

// Seconds must be 0 here, since the written form has no place for them.
TEST(TimeStamps, RoundTripToTheMinute) {
  const TDateTime T = At(2026, 12, 15, 1, 45, 0);
  EXPECT_DOUBLE_EQ(EMIToDateTime(DateTimeToEMI(T)), T);
}

} // namespace
} // namespace tavrel
