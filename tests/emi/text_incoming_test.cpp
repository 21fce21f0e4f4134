// Incoming text: decoding by MT and DCS with the user data header kept, the fields of a whole 52, and
// the reassembly of concatenated parts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emi/delivery_items.h"
#include "emi/text/concat_reassembler.h"
#include "emi/text/incoming_text.h"
#include "emi/text/udh.h"
#include "emi/text/xser.h"

namespace tavrel {
namespace {

// A hexadecimal message with MT 3 decodes as GSM here even when its DCS is F1. With MT 4 the DCS
// in XSer item 02 decides: 08 and E8 give UCS2, 04 and 28 give binary, and so does a missing DCS.
TEST(TextIncoming, DecodesByTypeAndCodingScheme) {
  struct Case {
    const char* Name;
    const char* MT;
    const char* Msg;
    const char* XSer;
    TTextEncoding Encoding;
    // A std::string with an explicit length, because the 8-bit row starts with a zero octet that
    // would end a C string at once.
    std::string Text;
    // Stays false for a header that does not add up, without making the message invalid: in
    // 01060600032A0201 the header's length octet says 6, but only 5 octets follow it.
    bool Concatenated;
    // False when XSer or the message itself cannot be parsed. Text is filled in all the same, so
    // the caller still gets "AB" or the raw "4G".
    bool Valid;
  } const Cases[] = {
      {"GSM", "3", "43616605201B65", "", TTextEncoding::Gsm, "Caf\xC3\xA9 \xE2\x82\xAC", false, true},
      {"UCS2", "4", "041F04400438D83DDE00", "020108", TTextEncoding::Ucs2, "\xD0\x9F\xD1\x80\xD0\xB8\xF0\x9F\x98\x80", false, true},
      {"UCS2 in a message-waiting group", "4", "0041", "0201E8", TTextEncoding::Ucs2, "A", false, true},
      {"8-bit data", "4", "00FF", "020104", TTextEncoding::Binary, std::string("\x00\xFF", 2), false, true},
      {"MT 4 without DCS", "4", "4142", "", TTextEncoding::Binary, "AB", false, true},
      {"compressed stays binary", "4", "4142", "020128", TTextEncoding::Binary, "AB", false, true},
      {"class 1 GSM in MT 3", "3", "4142", "0201F1", TTextEncoding::Gsm, "AB", false, true},
      {"part 1 of 2", "3", "4142", "01060500032A0201", TTextEncoding::Gsm, "AB", true, true},
      {"16-bit part", "4", "0041", "010706080412340302020108", TTextEncoding::Ucs2, "A", true, true},
      {"bad UDH length: not concatenated", "3", "4142", "01060600032A0201", TTextEncoding::Gsm, "AB", false, true},
      {"XSer cut short: text still decoded", "3", "4142", "010605000", TTextEncoding::Gsm, "AB", false, false},
      {"message not hexadecimal: kept", "3", "4G", "", TTextEncoding::Binary, "4G", false, false},
      {"numeric message", "2", "12345", "", TTextEncoding::Binary, "12345", false, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TIncomingText T = DecodeIncomingText(C.MT, C.Msg, C.XSer);
    EXPECT_EQ(T.Encoding, C.Encoding);
    EXPECT_EQ(T.Text, C.Text);
    EXPECT_EQ(T.Concatenated, C.Concatenated);
    EXPECT_EQ(T.Valid, C.Valid);
  }
  // XSer splits into item 01 with the 7 octets 06 08 04 12 34 03 02 and item 02 with the single
  // octet 08. Inside the header, 08 04 announces a 16-bit reference element: 1234, then 3 parts,
  // then part number 2.
  const TIncomingText P = DecodeIncomingText("4", "0041", "010706080412340302020108");
  // Udh keeps its own length octet 06 in front, hence 7 octets and not 6.
  EXPECT_EQ(P.Udh, std::string("\x06\x08\x04\x12\x34\x03\x02", 7));
  EXPECT_TRUE(P.Concat.Reference16);
  EXPECT_EQ(P.Concat.Reference, 0x1234);
  EXPECT_EQ(P.Concat.Total, 3);
  EXPECT_EQ(P.Concat.Sequence, 2);
  EXPECT_TRUE(P.HasDcs);
  EXPECT_EQ(P.Dcs, 0x08);
  // Latin-1 for SMSCs set up that way.
  TIncomingOptions Latin1;
  // E9 now reads as U+00E9; the GSM alphabet has no code above 7F.
  Latin1.Latin1Text = true;
  EXPECT_EQ(DecodeIncomingText("3", "436166E9", "", Latin1).Text, "Caf\xC3\xA9");
}

TEST(TextIncoming, UdhConcatenationElements) {
  struct Case {
    // Built with explicit lengths, since the element identifier 00 would cut a plain literal
    // short. The first octet counts the rest, then come identifier, length and data: in the
    // 9-octet row, 0A 01 00 is stepped over to reach 00 03 2A 02 01.
    std::string Udh;
    bool Found;
  } const Cases[] = {
      {std::string("\x05\x00\x03\x2A\x02\x01", 6), true},
      {std::string("\x05\x00\x03\x2A\x02\x03", 6), false},          // part 3 of 2
      {std::string("\x05\x00\x03\x2A\x00\x00", 6), false},          // no parts
      {std::string("\x05\x00\x03\x2A\x02", 5), false},              // UDHL says more
      {std::string("\x03\x00\x03\x2A", 4), false},                  // element runs past the end
      {std::string("\x08\x0A\x01\x00\x00\x03\x2A\x02\x01", 9), true},  // after another element
      {std::string("\x05\x00\x02\x2A\x02", 5), false},              // wrong element length
      {"", false},
  };
  for (const auto& C : Cases) {
    // Declared inside the loop so that no row starts with values an earlier one left behind.
    TConcatInfo I;
    EXPECT_EQ(FindConcat(C.Udh, I), C.Found) << C.Udh.size();
  }
  // The last member asks for the two-octet reference; the 8-bit form has no room for 0x1234.
  TConcatInfo In{0x1234, 3, 2, true}, Out;
  ASSERT_TRUE(FindConcat(BuildConcatUdh(In), Out));
  EXPECT_EQ(Out.Reference, 0x1234);
  // The size includes the length octet: 1, plus 2 for identifier and element length, plus 4 of
  // data makes 7.
  EXPECT_EQ(BuildConcatUdh(In).size(), ConcatUdhSize(true));
}

TEST(TextIncoming, XSerItems) {
  // Shared by the calls below, so the check after parsing "" also shows that ParseXSer discards
  // the items of the call before.
  std::vector<TXSerItem> Items;
  EXPECT_TRUE(ParseXSer("01060500032A0201020108", Items));
  ASSERT_EQ(Items.size(), 2u);
  EXPECT_EQ(BuildXSer(Items), "01060500032A0201020108");
  EXPECT_TRUE(ParseXSer("", Items));
  EXPECT_TRUE(Items.empty());
  EXPECT_FALSE(ParseXSer("0201", Items));    // length 1, no data
  EXPECT_FALSE(ParseXSer("02010", Items));   // odd
  EXPECT_FALSE(ParseXSer("0X0108", Items));  // not hexadecimal
  // Item 0C is stepped over by its length of 2, which leads to the DCS item behind it.
  const TXSerText T = ReadXSerText("0C02ABCD020108");  // an unknown item first
  EXPECT_TRUE(T.Valid);
  EXPECT_TRUE(T.HasDcs);
  EXPECT_EQ(T.Dcs, 0x08);
}

TEST(TextIncoming, WholeDeliveryWithAlphanumericSender) {
  // 52 data: AdC, OAdC ("MyShop" packed), ..., MT 4, NB, TMsg, ..., OTOA 5039, ..., XSer.
  const std::string Data =
      "4477/0BCDFC14FD8603/////////////151226014537////4/0048/041F04400438////////5039//01060500032A0201020108//";
  // NB counts bits in decimal: 0048 is 6 octets, so three UCS2 characters.
  const TIncomingMessage M = DecodeIncomingMessage(Data);
  EXPECT_EQ(M.Recipient, "4477");
  // The leading 0B counts 11 half-octets, 44 bits, which hold 6 whole septets.
  EXPECT_EQ(M.Sender, "MyShop");
  EXPECT_TRUE(M.AlphanumericSender);
  EXPECT_EQ(M.Text.Text, "\xD0\x9F\xD1\x80\xD0\xB8");
  // Decoding only reports that this is part 1 of 2; joining is left to the reassembler.
  EXPECT_TRUE(M.Text.Concatenated);
  EXPECT_EQ(M.Text.Concat.Reference, 0x2A);
}

TEST(TextIncoming, DeliveryItemCarriesTheDecodedText) {
  struct Case {
    const char* Data;
    // The numeric rows leave OTOA empty, yet the item's number carries a "+" in front.
    const char* Source;
    bool Alphanumeric;
    TTextEncoding Encoding;
    std::string Text;
    // 6 for 05 00 03 2A 02 01, the length octet included.
    std::size_t UdhSize;
  } const Cases[] = {
      {"4477/0BCDFC14FD8603/////////////151226014537////4/0048/041F04400438////////5039//01060500032A0201020108//",
       "MyShop", true, TTextEncoding::Ucs2, "\xD0\x9F\xD1\x80\xD0\xB8", 6},
      {"1234/4915112345678/////////////151226014537////3//43616605201B65/////////////", "+4915112345678", false,
       TTextEncoding::Gsm, "Caf\xC3\xA9 \xE2\x82\xAC", 0},
      {"1234/4915112345678/////////////151226014537////4/0016/00FF/////////////", "+4915112345678", false,
       TTextEncoding::Binary, std::string("\x00\xFF", 2), 0},
  };
  for (const auto& C : Cases) {
    const auto Item = DecodeDeliverySM(C.Data);
    EXPECT_EQ(Item->SourceNumber, C.Source) << C.Data;
    EXPECT_EQ(Item->AlphanumericSender, C.Alphanumeric) << C.Data;
    EXPECT_EQ(Item->Encoding, C.Encoding) << C.Data;
    EXPECT_EQ(Item->Text, C.Text) << C.Data;
    EXPECT_EQ(Item->Udh.size(), C.UdhSize) << C.Data;
  }
}

// ---- reassembly

using TReassembler = TConcatReassembler<std::string>;

// Total comes before the part number, as in TConcatInfo: Part(7, 3, 1) is part 1 of 3. Part
// numbers start at 1.
TConcatInfo Part(std::uint16_t Ref, std::uint8_t Total, std::uint8_t Seq, bool Ref16 = false) {
  return TConcatInfo{Ref, Total, Seq, Ref16};
}

// Joins in stored order without sorting, so the expected strings also check the order of the
// parts. A missing part leaves no mark.
std::string Joined(const TReassembler::TSet& S) {
  std::string J;
  for (const auto& P : S.Parts) J += P;
  return J;
}

TEST(TextReassembly, PartsInAnyOrderDuplicatesDropped) {
  TReassembler R;
  bool Dup = false;
  EXPECT_TRUE(R.Offer("A>B", Part(7, 3, 3), "c", 10, &Dup).empty());
  EXPECT_TRUE(R.Offer("A>B", Part(7, 3, 1), "a", 20, &Dup).empty());
  EXPECT_FALSE(Dup);
  // Counting this repeat as a third arrival would complete the set with part 2 still missing.
  EXPECT_TRUE(R.Offer("A>B", Part(7, 3, 1), "a", 30, &Dup).empty());
  EXPECT_TRUE(Dup);
  // The call that brings the last missing part returns the set, ordered by part number and not by
  // arrival (3, 1, 2).
  auto Sets = R.Offer("A>B", Part(7, 3, 2), "b", 40, &Dup);
  ASSERT_EQ(Sets.size(), 1u);
  EXPECT_TRUE(Sets[0].Complete);
  EXPECT_EQ(Joined(Sets[0]), "abc");
  EXPECT_EQ(R.OpenSets(), 0u);
  // The SMSC sends a part again after the set went out (its acknowledgement lost): dropped.
  EXPECT_TRUE(R.Offer("A>B", Part(7, 3, 2), "b", 50, &Dup).empty());
  EXPECT_TRUE(Dup);
  // A repeat taken for new would open a set that could only end by timing out.
  EXPECT_EQ(R.OpenSets(), 0u);
  // A single-part message goes straight through.
  Sets = R.Offer("A>B", Part(0, 1, 1), "x", 60);
  ASSERT_EQ(Sets.size(), 1u);
  EXPECT_TRUE(Sets[0].Complete);
}

TEST(TextReassembly, MixedReferencesAndSenders) {
  TReassembler R;
  R.Offer("A>B", Part(1, 2, 1), "a1", 0);
  R.Offer("A>B", Part(2, 2, 1), "b1", 0);
  R.Offer("C>B", Part(1, 2, 1), "c1", 0);
  R.Offer("A>B", Part(1, 2, 1, true), "d1", 0);  // the same number as a 16-bit reference
  // Sender and recipient, reference and reference width together identify a set; dropping any of
  // them would merge two of these four.
  EXPECT_EQ(R.OpenSets(), 4u);
  auto S = R.Offer("A>B", Part(2, 2, 2), "b2", 1);
  ASSERT_EQ(S.size(), 1u);
  EXPECT_EQ(Joined(S[0]), "b1b2");
  S = R.Offer("A>B", Part(1, 2, 2, true), "d2", 1);
  ASSERT_EQ(S.size(), 1u);
  EXPECT_EQ(Joined(S[0]), "d1d2");
  S = R.Offer("A>B", Part(1, 2, 2), "a2", 1);
  ASSERT_EQ(S.size(), 1u);
  EXPECT_EQ(Joined(S[0]), "a1a2");
  // What remains is the set from C, whose second part is not offered.
  EXPECT_EQ(R.OpenSets(), 1u);
}

TEST(TextReassembly, MissingPartHandedOverAfterTimeOut) {
  TReassemblyLimits L;
  L.TimeoutMs = 1000;
  TReassembler R(L);
  R.Offer("A>B", Part(9, 3, 1), "a", 100);
  R.Offer("A>B", Part(9, 3, 3), "c", 600);
  // The time limit runs from the first part, 100 + 1000 = 1100; the part at 600 does not push it
  // to 1600.
  EXPECT_EQ(R.NextDeadlineMs().value_or(0), 1100u);
  EXPECT_TRUE(R.Expire(1099).empty());
  // The deadline itself counts as expired, one millisecond earlier does not.
  auto S = R.Expire(1100);
  ASSERT_EQ(S.size(), 1u);
  EXPECT_FALSE(S[0].Complete);
  EXPECT_EQ(Joined(S[0]), "ac");
  EXPECT_FALSE(R.NextDeadlineMs().has_value());
  // The missing part arriving late is not lost: it goes out on its own in time.
  bool Dup = true;
  EXPECT_TRUE(R.Offer("A>B", Part(9, 3, 2), "b", 1200, &Dup).empty());
  // Dup went in as true, so Offer must have cleared it. Unlike a completed set, an expired one
  // does not turn its missing part into a duplicate.
  EXPECT_FALSE(Dup);
  // The late part opened a new set with its own deadline, 1200 + 1000.
  S = R.Expire(2200);
  ASSERT_EQ(S.size(), 1u);
  EXPECT_EQ(Joined(S[0]), "b");
}

TEST(TextReassembly, CapOnOpenSetsAndClose) {
  TReassemblyLimits L;
  L.MaxOpenSets = 2;
  TReassembler R(L);
  EXPECT_TRUE(R.Offer("A>B", Part(1, 2, 1), "first", 0).empty());
  EXPECT_TRUE(R.Offer("A>B", Part(2, 2, 1), "second", 1).empty());
  auto S = R.Offer("A>B", Part(3, 2, 2), "third", 2);  // one too many: the oldest goes out
  // Offer can return a set other than the one the new part belongs to, so callers must handle
  // whatever comes back, complete or not.
  ASSERT_EQ(S.size(), 1u);
  EXPECT_FALSE(S[0].Complete);
  EXPECT_EQ(Joined(S[0]), "first");
  EXPECT_EQ(R.OpenSets(), 2u);
  S = R.Flush();
  // Flush hands over unfinished sets too, oldest first.
  ASSERT_EQ(S.size(), 2u);
  EXPECT_EQ(Joined(S[0]), "second");
  EXPECT_EQ(Joined(S[1]), "third");
  EXPECT_EQ(R.OpenSets(), 0u);
}

} // namespace
} // namespace tavrel
