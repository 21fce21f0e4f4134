/*
 * Checks the text given for an error code, and that the exception raised with a code and a text
 * keeps both when caught through a base class.
 */
#include <gtest/gtest.h>

#include "emi/emi_error.h"

namespace tavrel {
namespace {

TEST(EMIErrorText, KnownCodes) {
  struct Case {
    int Code;
    const char* Text;
  } const Cases[] = {
      {1, "01-Checksum error"},
      {2, "02-Syntax error"},
      {7, "07-Authentication failure"},
      {27, "27-Message not found in smsc"},
      {30, "30-Subscriber hang-up"},
      {38, "38-Message forwarded"},
  };
  for (const auto& C : Cases) EXPECT_EQ(EMIErrorText(C.Code), C.Text) << C.Code;
}

// 28 and 29 lie in a gap between known codes, so a range check alone would not be enough.
TEST(EMIErrorText, UnknownCodesFallBack) {
  // 100, 300 and 57280 would land on delivery-failure reasons and engine messages in the table;
  // they are not NAK codes.
  for (int Code : {28, 29, 0, 39, 99, -1, 100, 300, 57280, -8000})
    EXPECT_EQ(EMIErrorText(Code), "Unknown EMI error " + std::to_string(Code));
}

TEST(EEMIError, CarriesCodeAndMessageThroughItsBases) {
  try {
    RaiseEMIError(7, EMIErrorText(7));
  } catch (const EConnectError& E) {
    EXPECT_EQ(E.Message(), "07-Authentication failure");
    // The code is not reachable through the base reference; the pointer form of the cast yields
    // null on a wrong type, which the assertion stops on before the dereference.
    const auto* EMI = dynamic_cast<const EEMIError*>(&E);
    ASSERT_NE(EMI, nullptr);
    EXPECT_EQ(EMI->ErrorCode, 7);
    return;
  }
  FAIL() << "RaiseEMIError did not raise an EConnectError";
}

TEST(EEMIError, IsAnEComError) {
  EXPECT_THROW(RaiseEMIError(-1, "x"), EComError);
  EXPECT_THROW(RaiseEMIError(-1, "x"), Exception);
}

} // namespace
} // namespace tavrel
