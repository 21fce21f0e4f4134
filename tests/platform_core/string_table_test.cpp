/*
 * Checks the message table behind LoadResString: known ids give their exact text, and ids without
 * one give an empty string.
 */
#include <gtest/gtest.h>

#include "platform/string_table.h"

namespace tavrel {
namespace {

TEST(StringTable, TextsByNumber) {
  // In the rows from 8100 up, the three-digit code in the text is the id less 8100: 8227 gives
  // "127-" and 8308 gives "208-".
  struct TCase {
    unsigned Id;
    const char* Text;
  } cases[] = {
      {SConnectionActive, "Connection is active"},
      {SConnectionInactive, "Connection is inactive"},
      {SWindowsSocketError, "Windows socket error: %s (%d), on API '%s'"},
      {SSocketAlreadyOpen, "Socket already open"},
      {SEMIBadCheckSum, "Bad check sum"},
      {SEMINoAnswer, "Expected server answer is \"ACK\" or \"NAK\""},
      {SEMIUnknownError, "Unknown EMI error %d"},
      {SEMIErrorBase + 1, "01-Checksum error"},
      {SEMIErrorBase + 27, "27-Message not found in smsc"},
      {SEMIErrorBase + 30, "30-Subscriber hang-up"},
      {SEMIErrorBase + 38, "38-Message forwarded"},
      {8100, "000-Unknown subscriber"},
      {8110, "010-Network time-out"},
      {8200, "100-Facility not supported"},
      {8227, "127-Unexpected data value"},
      {8300, "200-Error in address service centre"},
      {8308, "208-Invalid message type indicator"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadResString(c.Id), c.Text) << c.Id;
}

TEST(StringTable, MissingIdsAreEmpty) {
  for (unsigned id : {0u, 7999u, 8000u, 8028u, 8029u, 8039u, 8111u, 8228u, 8309u, 65203u, 65286u, 0xFFFFFFFFu})
    EXPECT_EQ(LoadResString(id), "") << id;
}

TEST(StringTable, EveryNakTextStartsWithItsCode) {
  int count = 0;
  for (unsigned code = 1; code <= 38; ++code) {
    const std::string text = LoadResString(SEMIErrorBase + code);
    // Codes without a text are skipped here, so the count at the end is what catches lost entries:
    // 36 of the 38 codes must have one.
    if (text.empty()) continue;
    ++count;
    // Codes are padded to two digits, so 7 gives "07-" and 27 gives "27-"; rfind from position 0
    // matches only at the start of the text.
    const std::string prefix = (code < 10 ? "0" : "") + std::to_string(code) + "-";
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
  }
  EXPECT_EQ(count, 36);
}

} // namespace
} // namespace tavrel
