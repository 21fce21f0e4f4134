/*
 * Checks the reading of integers from text: one table drives TryStrToInt and StrToIntDef, and a
 * separate test covers the exception StrToInt raises.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/exceptions.h"
#include "platform/string_list.h"

namespace tavrel {
namespace {

struct TIntCase {
  const char* Text;
  bool Valid;
  int Value;
};

// Blanks may lead but not trail, and hex needs "$" or "0x". Hex may fill all 32 bits and wraps to
// negative, so "$FFFFFFFF" is -1, while decimal must fit an int. The lowest int is written as
// -2147483647 - 1 because 2147483648 itself does not fit one.
const TIntCase kIntCases[] = {
    {"0", true, 0},
    {"42", true, 42},
    {" -12", true, -12},
    {"\t+7", true, 7},
    {"$1F", true, 31},
    {"0x1f", true, 31},
    {"0X1F", true, 31},
    {"-$10", true, -16},
    {"$FFFFFFFF", true, -1},
    {"$80000000", true, -2147483647 - 1},
    {"2147483647", true, 2147483647},
    {"-2147483648", true, -2147483647 - 1},
    {"007", true, 7},
    {"", false, 0},
    {"   ", false, 0},
    {"+", false, 0},
    {"-", false, 0},
    {"$", false, 0},
    {"0x", false, 0},
    {"12 ", false, 0},
    {"1 2", false, 0},
    {"12a", false, 0},
    {"$1G", false, 0},
    {"1F", false, 0},
    {"2147483648", false, 0},
    {"-2147483649", false, 0},
    {"$100000000", false, 0},
    {"99999999999999999999", false, 0},
    {"+-1", false, 0},
};

TEST(IntegerText, TryStrToIntTable) {
  for (const auto& c : kIntCases) {
    int value = 12345;
    EXPECT_EQ(TryStrToInt(c.Text, value), c.Valid) << "'" << c.Text << "'";
    if (c.Valid)
      EXPECT_EQ(value, c.Value) << "'" << c.Text << "'";
    else
      EXPECT_EQ(value, 12345) << "'" << c.Text << "' wrote to the output on failure";
    // -99 is no row's value, so a fallback cannot pass for a parsed number.
    EXPECT_EQ(StrToIntDef(c.Text, -99), c.Valid ? c.Value : -99) << "'" << c.Text << "'";
  }
}

TEST(IntegerText, StrToIntRaisesWithTheText) {
  EXPECT_EQ(StrToInt("$1f"), 31);
  try {
    StrToInt("12x");
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'12x' is not a valid integer value");
  }
}

} // namespace
} // namespace tavrel
