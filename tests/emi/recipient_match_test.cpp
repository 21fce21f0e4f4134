// The recipient an ACK names against the one the submission was written to: the same number with its
// international prefix written another way, or left off, is the same recipient; any other number is not.
#include <gtest/gtest.h>

#include "emi/recipient_match.h"

namespace tavrel::test {
namespace {

struct TRecipientCase {
  const char* Echoed;
  const char* Sent;
  const char* IntPrefix;  // SMT_INT_PREFIX
  bool Same;
};

TEST(SameRecipient, ThePrefixMayBeWrittenAnyRecognisedWayOrLeftOff) {
  const TRecipientCase Cases[] = {
      // As written.
      {"4915112345678", "4915112345678", "", true},
      {"004915112345678", "004915112345678", "00", true},
      // Written with "00" (SMT_INT_PREFIX or the host's own), echoed without it or with "+".
      {"4915112345678", "004915112345678", "00", true},
      {"+4915112345678", "004915112345678", "00", true},
      {"4915112345678", "004915112345678", "", true},
      {"+4915112345678", "004915112345678", "", true},
      // Written without a prefix (no SMT_INT_PREFIX drops the host's "+"), echoed with one.
      {"+4915112345678", "4915112345678", "", true},
      {"004915112345678", "4915112345678", "", true},
      {"00049151123456", "49151123456", "000", true},
      // The SMSC's own prefix in SMT_INT_PREFIX, on either side.
      {"+4915112345678", "0004915112345678", "000", true},
      {"4915112345678", "0004915112345678", "000", true},
      {"004915112345678", "0004915112345678", "000", true},
      {"0004915112345678", "004915112345678", "000", true},
      // A prefix "0" still leaves "00..." read as "00": the longer form that fits is taken off.
      {"+4915112345678", "004915112345678", "0", true},
      // An SMSC that names no recipient names no other.
      {"", "4915112345678", "", true},
      {"", "004915112345678", "00", true},
      // Another number.
      {"4915112345679", "4915112345678", "", false},
      {"+4915112345679", "004915112345678", "00", false},
      {"94915112345678", "4915112345678", "", false},   // a digit more in front
      {"491511234567", "4915112345678", "", false},     // a digit fewer at the end
      {"4915112345678", "", "", false},
      // A national number with its trunk "0" is not matched to the international one: that needs the
      // country's numbering plan.
      {"015112345678", "4915112345678", "", false},
      {"015112345678", "004915112345678", "00", false},
      {"+4915112345678", "015112345678", "", false},
      // One prefix form only: a doubled one, or a longer run of zeros not configured, is another number.
      {"+004915112345678", "4915112345678", "", false},
      {"00004915112345678", "4915112345678", "00", false},
      {"0004915112345678", "4915112345678", "", false},
      // A prefix alone is not a number any recipient matches.
      {"+", "4915112345678", "", false},
      {"00", "4915112345678", "00", false},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(SameRecipient(C.Echoed, C.Sent, C.IntPrefix), C.Same)
        << "echoed \"" << C.Echoed << "\", sent \"" << C.Sent << "\", SMT_INT_PREFIX \"" << C.IntPrefix << "\"";
  }
}

} // namespace
} // namespace tavrel::test
