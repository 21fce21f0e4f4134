// Decoding the data strings of incoming operations 52 and 53.
#include <gtest/gtest.h>

#include <vector>

#include "emi/delivery_items.h"
#include "emi/format.h"
#include "platform/exceptions.h"

namespace tavrel {
namespace {

// Each part is read as a whole number and the milliseconds are 0, so the sum is a time stamp to
// the second, as the data strings carry it.
TDateTime At(int Y, int Mo, int D, int H, int Mi, int S) {
  return EncodeDate(Y, Mo, D) + EncodeTime(H, Mi, S, 0);
}

// A data string with the given data fields set (index = data field number) and 34 fields in all,
// as operations 52 and 53 carry them.
std::string Data(std::initializer_list<std::pair<int, const char*>> Set) {
  // Indices run from 0 to 33, and Set's are not checked against that range. A field left out of
  // Set stays empty but keeps its place, so the later ones do not move up.
  std::vector<std::string> Fields(34);
  for (const auto& [Index, Value] : Set) Fields[Index] = Value;
  return JoinFields(Fields);
}

TEST(DecodeDeliverySM, PeerFrame) {
  // The data string of "00/00095/O/52/1234/4915112345678/////////////151226014537////3//68656C6C6F204D4F/..."
  const auto Item = DecodeDeliverySM(
      "1234/4915112345678/////////////151226014537////3//68656C6C6F204D4F/////////////");
  // The "#" and the "+" come from the decoder; the data string holds bare digits in both fields.
  EXPECT_EQ(Item->TargetNumber, "#1234");
  EXPECT_EQ(Item->SourceNumber, "+4915112345678");
  EXPECT_EQ(Item->Msg, "hello MO");
  // Field 14 reads day, month, year, then the time: 151226014537 is 15-12-26 01:45:37.
  EXPECT_DOUBLE_EQ(Item->SCTS, At(2026, 12, 15, 1, 45, 37));
  EXPECT_FALSE(Item->Bin);
  EXPECT_EQ(Item->PID, 0);
  EXPECT_EQ(Item->MCLs, 0);
  EXPECT_EQ(Item->RPI, 0);
  EXPECT_DOUBLE_EQ(Item->VP, 0);
}

TEST(DecodeDeliverySM, EveryField) {
  const auto Item = DecodeDeliverySM(Data({{0, "4477"}, {1, "00123456789012"}, {12, "0104071530"},
                                           {13, "0539"}, {14, "010407153045"}, {18, "4"},
                                           {20, "00FF"}, {24, "1"}, {25, "2"}}));
  EXPECT_EQ(Item->TargetNumber, "#4477");
  // The leading 00 is replaced by "+", not kept behind it.
  EXPECT_EQ(Item->SourceNumber, "+123456789012");
  // The length is passed because the text starts with a NUL byte, which would otherwise end the
  // literal at once.
  EXPECT_EQ(Item->Msg, std::string("\x00\xFF", 2));
  EXPECT_TRUE(Item->Bin);
  // 0539 is read as decimal, so 539 - 2 * 256 leaves 27.
  EXPECT_EQ(Item->PID, 539 % 256);  // kept to 8 bits
  EXPECT_EQ(Item->MCLs, 1);
  EXPECT_EQ(Item->RPI, 2);
  // Field 12 has ten digits and no seconds: 0104071530 gives 1 April 2007, 15:30, with the seconds
  // taken as 0.
  EXPECT_DOUBLE_EQ(Item->VP, At(2007, 4, 1, 15, 30, 0));
  EXPECT_DOUBLE_EQ(Item->SCTS, At(2007, 4, 1, 15, 30, 45));
}

TEST(DecodeDeliverySM, TextOrBinaryByMT) {
  EXPECT_EQ(DecodeDeliverySM(Data({{18, "3"}, {20, "4869"}}))->Msg, "Hi");
  EXPECT_FALSE(DecodeDeliverySM(Data({{18, "3"}, {20, "4869"}}))->Bin);
  EXPECT_TRUE(DecodeDeliverySM(Data({{18, "4"}, {20, "4869"}}))->Bin);
  EXPECT_FALSE(DecodeDeliverySM(Data({{18, "04"}}))->Bin) << "MT must be exactly \"4\"";
}

// Missing fields count as empty ones: texts come out empty, numbers and times as 0, and nothing is
// thrown.
TEST(DecodeDeliverySM, EmptyInputGivesAnEmptyItem) {
  const auto Item = DecodeDeliverySM("");
  EXPECT_EQ(Item->TargetNumber, "");
  EXPECT_EQ(Item->Msg, "");
  EXPECT_DOUBLE_EQ(Item->SCTS, 0);
  EXPECT_EQ(Item->PID, 0);
}

// Each input spoils one field and leaves the rest empty, which decodes without error, so the
// exception can only come from that field. A sign or a leading space is refused, and so is
// 99999999999, which is all digits but too large for 32 bits.
TEST(DecodeDeliverySM, ConversionErrors) {
  for (const std::string& Bad : {Data({{20, "4G"}}), Data({{13, "x"}}), Data({{24, "-1"}}), Data({{25, " 1"}}),
                                 Data({{13, "x10"}}), Data({{24, "99999999999"}})})
    EXPECT_THROW(DecodeDeliverySM(Bad), EConvertError) << Bad;
}

TEST(DecodeDeliveryNotification, PeerFrame) {
  const auto Item = DecodeDeliveryNotification(
      "4477/4915188888888/////////////151226015339/0/000/151226015340/3//4D657373616765/////////////");
  // The roles are the reverse of DecodeDeliverySM: here field 0 gives the source and field 1 the
  // target.
  EXPECT_EQ(Item->SourceNumber, "#4477") << "AdC: the SMT the notification is for";
  EXPECT_EQ(Item->TargetNumber, "+4915188888888") << "OAdC: the original recipient";
  EXPECT_EQ(Item->Msg, "4D657373616765") << "kept in hexadecimal";
  EXPECT_DOUBLE_EQ(Item->SCTS, At(2026, 12, 15, 1, 53, 39));
  EXPECT_DOUBLE_EQ(Item->DSCTS, At(2026, 12, 15, 1, 53, 40));
  EXPECT_EQ(Item->Status, 0);
  EXPECT_EQ(Item->ReasonCode, 0);
  EXPECT_EQ(Item->PID, 0);
}

TEST(DecodeDeliveryNotification, AnEmptyAdCKeepsEveryLaterFieldInItsPlace) {
  // A notification for a message sent without an originator, as it comes off the wire: the data
  // string read from the frame must keep the empty first field, or Dst and the time stamps shift.
  const std::string Body =
      "00/00123/O/53//491700000001/////////////151226192615/2/108/151226192616/3//4D657373616765/////////////";
  // DataString removes the four header fields, so its result must begin with the slash that ends
  // the empty AdC. Without that slash field 15 would hold 108 instead of 2.
  const auto Item = DecodeDeliveryNotification(DataString(Body));
  EXPECT_EQ(Item->SourceNumber, "");
  EXPECT_EQ(Item->TargetNumber, "+491700000001");
  EXPECT_EQ(Item->Status, 2);
  EXPECT_EQ(Item->ReasonCode, 108);
  EXPECT_DOUBLE_EQ(Item->SCTS, At(2026, 12, 15, 19, 26, 15));
  EXPECT_DOUBLE_EQ(Item->DSCTS, At(2026, 12, 15, 19, 26, 16));
}

TEST(DecodeDeliveryNotification, NumbersAndHex) {
  const auto Item = DecodeDeliveryNotification(
      Data({{13, "0100"}, {15, "2"}, {16, "108"}, {20, "not hex at all"}}));
  // A leading zero does not mean octal: 0100 is 100, not 64.
  EXPECT_EQ(Item->PID, 100);
  EXPECT_EQ(Item->Status, 2);
  EXPECT_EQ(Item->ReasonCode, 108);
  EXPECT_EQ(Item->Msg, "not hex at all") << "a 53's text is not decoded, so it cannot fail";
  EXPECT_DOUBLE_EQ(Item->DSCTS, 0);

  // The middle character is the letter O, so a number with one wrong character is refused whole,
  // not cut to 1.
  EXPECT_THROW(DecodeDeliveryNotification(Data({{16, "1O8"}})), EConvertError);
  EXPECT_THROW(DecodeDeliveryNotification(Data({{15, "+1"}})), EConvertError);
}

} // namespace
} // namespace tavrel
