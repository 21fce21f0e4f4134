// Text to the fields of operation 51: encoding choice, the one-message limits, splitting with
// concatenation headers and the mapping with the originator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emi/text/concat_references.h"
#include "emi/text/submit_text.h"
#include "emi/text/submit_text_fields.h"
#include "emi/text/text_error.h"

namespace tavrel {
namespace {

// Repeats whole strings, so N counts characters or hex groups, not octets: Rep(Euro, 80) is 240
// octets of UTF-8 but 160 septets.
std::string Rep(const std::string& S, int N) {
  std::string Out;
  for (int I = 0; I < N; ++I) Out += S;
  return Out;
}

const std::string De = "\xD0\x94";              // Cyrillic capital De, U+0414
const std::string Grin = "\xF0\x9F\x98\x80";    // U+1F600, a surrogate pair in UTF-16
// In the GSM alphabet an escape pair, 1B 65, which takes two septets.
const std::string Euro = "\xE2\x82\xAC";

struct TPartFields {
  // Expected values as they stand in the frame. NB is the message length in bits, written for MT 4
  // only: 70 UCS2 characters x 16 = 1120. MT 3 leaves it empty.
  std::string MT, NB, Msg, XSer;
};

struct TCase {
  const char* Name;
  std::string Text;
  TTextOptions Options;
  TTextEncoding Encoding;
  std::vector<TPartFields> Parts;
};

// The fixed default reference 0x2A makes the XSer strings predictable. An 8-bit header takes only
// the low octet, so 0x1234 appears as 34. MaxParts keeps its default.
TTextOptions With(TEncodingChoice E, std::uint16_t Ref = 0x2A, bool Ref16 = false) {
  TTextOptions O;
  O.Encoding = E;
  O.Reference = Ref;
  O.Reference16 = Ref16;
  return O;
}
const TTextOptions Auto = With(TEncodingChoice::Auto);

// A message carries 140 octets, that is 160 septets, 70 UTF-16 units or 140 octets of data. The
// 8-bit concatenation header takes 6 octets, which costs 7 septets and leaves 153, 67 or 134. The
// 16-bit header takes 7 octets and 8 septets, leaving 152 septets or 66 units.
TEST(TextSubmit, FieldsOfEachPart) {
  // A part closes early when its last place would hold half a pair. After 152 "a" the 153rd septet
  // would be the escape 1B, so both 1B and 65 move to part 2. After 66 De the 67th unit would be
  // D83D, so part 1 ends at 66 x 16 = 1056 bits and part 2 has 2 + 5 units, 112 bits.
  const TCase Cases[] = {
      {"empty", "", Auto, TTextEncoding::Gsm, {{"3", "", "", ""}}},
      {"plain", "Hello", Auto, TTextEncoding::Gsm, {{"3", "", "48656C6C6F", ""}}},
      {"GSM with escape", "Caf\xC3\xA9 " + Euro, Auto, TTextEncoding::Gsm, {{"3", "", "43616605201B65", ""}}},
      {"160 septets", Rep("a", 160), Auto, TTextEncoding::Gsm, {{"3", "", Rep("61", 160), ""}}},
      {"161 septets", Rep("a", 161), Auto, TTextEncoding::Gsm,
       {{"3", "", Rep("61", 153), "01060500032A0201"}, {"3", "", Rep("61", 8), "01060500032A0202"}}},
      {"80 escapes are 160 septets", Rep(Euro, 80), Auto, TTextEncoding::Gsm, {{"3", "", Rep("1B65", 80), ""}}},
      {"an escape pair is not split", Rep("a", 152) + Euro + Rep("b", 10), Auto, TTextEncoding::Gsm,
       {{"3", "", Rep("61", 152), "01060500032A0201"}, {"3", "", "1B65" + Rep("62", 10), "01060500032A0202"}}},
      {"16-bit reference", Rep("a", 161), With(TEncodingChoice::Auto, 0x1234, true), TTextEncoding::Gsm,
       {{"3", "", Rep("61", 152), "010706080412340201"}, {"3", "", Rep("61", 9), "010706080412340202"}}},
      {"8-bit reference keeps its low octet", Rep("a", 161), With(TEncodingChoice::Auto, 0x1234), TTextEncoding::Gsm,
       {{"3", "", Rep("61", 153), "0106050003340201"}, {"3", "", Rep("61", 8), "0106050003340202"}}},
      {"70 UCS2 characters", Rep(De, 70), Auto, TTextEncoding::Ucs2, {{"4", "1120", Rep("0414", 70), "020108"}}},
      {"71 UCS2 characters", Rep(De, 71), Auto, TTextEncoding::Ucs2,
       {{"4", "1072", Rep("0414", 67), "01060500032A0201020108"}, {"4", "64", Rep("0414", 4), "01060500032A0202020108"}}},
      {"UCS2 16-bit reference", Rep(De, 71), With(TEncodingChoice::Auto, 7, true), TTextEncoding::Ucs2,
       {{"4", "1056", Rep("0414", 66), "010706080400070201020108"}, {"4", "80", Rep("0414", 5), "010706080400070202020108"}}},
      {"a surrogate pair is not split", Rep(De, 66) + Grin + Rep(De, 5), Auto, TTextEncoding::Ucs2,
       {{"4", "1056", Rep("0414", 66), "01060500032A0201020108"},
        {"4", "112", "D83DDE00" + Rep("0414", 5), "01060500032A0202020108"}}},
      {"35 emoji are 70 units", Rep(Grin, 35), Auto, TTextEncoding::Ucs2, {{"4", "1120", Rep("D83DDE00", 35), "020108"}}},
      {"UCS2 forced", "Hi", With(TEncodingChoice::Ucs2), TTextEncoding::Ucs2, {{"4", "32", "00480069", "020108"}}},
      {"Latin-1", "Caf\xC3\xA9", With(TEncodingChoice::Latin1), TTextEncoding::Latin1, {{"3", "", "436166E9", ""}}},
      {"binary", std::string("\x00\xFF", 2), With(TEncodingChoice::Binary), TTextEncoding::Binary,
       {{"4", "16", "00FF", "020104"}}},
      {"140 octets", Rep("\x01", 140), With(TEncodingChoice::Binary), TTextEncoding::Binary,
       {{"4", "1120", Rep("01", 140), "020104"}}},
      {"141 octets", Rep("\x01", 141), With(TEncodingChoice::Binary), TTextEncoding::Binary,
       {{"4", "1072", Rep("01", 134), "01060500032A0201020104"}, {"4", "56", Rep("01", 7), "01060500032A0202020104"}}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TSubmitText T = EncodeSubmitText(C.Text, C.Options);
    EXPECT_EQ(T.Encoding, C.Encoding);
    // Has to stop the test on a mismatch, because the loop indexes both lists with the same I.
    ASSERT_EQ(T.Parts.size(), C.Parts.size());
    for (std::size_t I = 0; I < C.Parts.size(); ++I) {
      EXPECT_EQ(T.Parts[I].MT, C.Parts[I].MT) << "part " << I + 1;
      EXPECT_EQ(T.Parts[I].NB, C.Parts[I].NB) << "part " << I + 1;
      EXPECT_EQ(T.Parts[I].Msg, C.Parts[I].Msg) << "part " << I + 1;
      EXPECT_EQ(T.Parts[I].XSer, C.Parts[I].XSer) << "part " << I + 1;
    }
  }
}

TEST(TextSubmit, EncodingChoice) {
  // The automatic choice takes GSM when the whole text fits and UCS2 as soon as one character does
  // not. A forced choice is kept even if characters are lost, and Lossless then tells the caller.
  struct Case {
    std::string Text;
    TEncodingChoice Choice;
    TTextEncoding Encoding;
    bool Lossless;
  } const Cases[] = {
      {"Caf\xC3\xA9 " + Euro + " [ok]", TEncodingChoice::Auto, TTextEncoding::Gsm, true},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", TEncodingChoice::Auto, TTextEncoding::Ucs2, true},
      {"ok " + Grin, TEncodingChoice::Auto, TTextEncoding::Ucs2, true},
      {"\xD0\x9F\xD1\x80\xD0\xB8", TEncodingChoice::Gsm, TTextEncoding::Gsm, false},
      {Euro, TEncodingChoice::Latin1, TTextEncoding::Latin1, false},
      {"\xC3\xA9", TEncodingChoice::Latin1, TTextEncoding::Latin1, true},
  };
  for (const auto& C : Cases) {
    const TSubmitText T = EncodeSubmitText(C.Text, With(C.Choice));
    EXPECT_EQ(T.Encoding, C.Encoding) << C.Text;
    EXPECT_EQ(T.Lossless, C.Lossless) << C.Text;
  }
  // One 3F, "?", for each character and not for each UTF-8 octet: three Cyrillic letters are six
  // octets but give three marks.
  EXPECT_EQ(EncodeSubmitText("\xD0\x9F\xD1\x80\xD0\xB8", With(TEncodingChoice::Gsm)).Parts[0].Msg, "3F3F3F");

  TEncodingChoice Choice = TEncodingChoice::Binary;
  for (const char* Name : {"auto", "gsm", "ucs2", "latin1", "binary"}) EXPECT_TRUE(ParseEncodingChoice(Name, Choice));
  // The loop above checks only the return values and ends on "binary", so this call shows that the
  // parsed value is really written.
  EXPECT_TRUE(ParseEncodingChoice("ucs2", Choice));
  EXPECT_EQ(Choice, TEncodingChoice::Ucs2);
  EXPECT_FALSE(ParseEncodingChoice("utf8", Choice));
  // An unknown name leaves the caller's value alone, so a default set beforehand survives.
  EXPECT_EQ(Choice, TEncodingChoice::Ucs2);
}

TEST(TextSubmit, PartLimit) {
  TTextOptions O = Auto;
  EXPECT_EQ(EncodeSubmitText(Rep("a", 6 * 153), O).Parts.size(), 6u);  // the default allows 6
  // 6 x 153 = 918 septets fill six parts exactly; the 919th would need a seventh. The text is
  // refused as a whole, not cut.
  EXPECT_THROW(EncodeSubmitText(Rep("a", 6 * 153 + 1), O), ETextError);
  O.MaxParts = 1;  // no splitting
  // A single message needs no header, so the limit here is 160 and not 153.
  EXPECT_EQ(EncodeSubmitText(Rep("a", 160), O).Parts.size(), 1u);
  EXPECT_THROW(EncodeSubmitText(Rep("a", 161), O), ETextError);
  O.MaxParts = 1000;  // at most 255 whatever is asked
  // The header holds the number of parts in one octet, so 255 x 153 = 39015 septets is the longest
  // GSM text with an 8-bit reference.
  EXPECT_EQ(EncodeSubmitText(Rep("a", 255 * 153), O).Parts.size(), 255u);
  EXPECT_THROW(EncodeSubmitText(Rep("a", 255 * 153 + 1), O), ETextError);
}

// A NUL never picks the encoding by itself: refused under the automatic choice, sent where UCS2
// was asked for.
TEST(TextSubmit, ANulIsRefusedUnlessUcs2IsAsked) {
  // The explicit length keeps the NUL and the "c" after it; a plain literal would end at "ab".
  const std::string text("ab\0c", 4);
  EXPECT_THROW(EncodeSubmitText(text, Auto), ETextError);
  TTextOptions O = Auto;
  O.Encoding = TEncodingChoice::Ucs2;
  const TSubmitText T = EncodeSubmitText(text, O);
  EXPECT_EQ(T.Encoding, TTextEncoding::Ucs2);
  // Units counts UTF-16 units here, the NUL among them.
  EXPECT_EQ(T.Units, 4u);
}

TEST(TextSubmit, MappingWithOriginator) {
  // One character over the 70 of a single message, so the originator has to be repeated in both
  // parts.
  const TSubmitTextMapping M = MapSubmitText(Rep(De, 71), "MyShop", Auto);
  ASSERT_EQ(M.Parts.size(), 2u);
  for (const auto& P : M.Parts) {
    EXPECT_EQ(P.OAdC, "0BCDFC14FD8603");
    EXPECT_EQ(P.OTOA, "5039");
    EXPECT_EQ(P.MT, "4");
  }
  EXPECT_EQ(M.Encoding, TTextEncoding::Ucs2);
  // Units covers the whole text, 67 + 4, not one part.
  EXPECT_EQ(M.Units, 71u);
  const TSubmitTextMapping N = MapSubmitText("hi", "+4915100000001", Auto);
  ASSERT_EQ(N.Parts.size(), 1u);
  EXPECT_EQ(N.Parts[0].OAdC, "4915100000001");
  EXPECT_EQ(N.Parts[0].OTOA, "1139");
  // The text is fine; the sender's 12 septets exceed the 11 that fit, and that alone refuses the
  // whole mapping.
  EXPECT_THROW(MapSubmitText("hi", "ABCDEFGHIJKL", Auto), ETextError);
}

TEST(TextSubmit, ReferencesRotatePerRecipient) {
  // The table remembers at most 3 recipients, few enough for the steps at the end to overflow it.
  TConcatReferences Refs(3);
  const std::uint16_t A1 = Refs.Next("A", false), B1 = Refs.Next("B", false);
  EXPECT_NE(A1, B1);
  // A continues its own sequence although B took a number in between. The mask follows the 8-bit
  // wrap, in case A1 is 255.
  EXPECT_EQ(Refs.Next("A", false), static_cast<std::uint16_t>((A1 + 1) & 0xFF));
  EXPECT_EQ(Refs.Next("B", false), static_cast<std::uint16_t>((B1 + 1) & 0xFF));
  // 8-bit references wrap at 256.
  TConcatReferences Wrap;
  std::uint16_t Last = 0;
  for (int I = 0; I < 300; ++I) Last = Wrap.Next("C", false);
  // A new table starts at 0, so the 300th reference is 299 before wrapping and 43 after.
  EXPECT_EQ(Last, 299 & 0xFF);
  // Past the cap the table starts over, new recipients going on from the shared counter.
  Refs.Next("C", false);                // the third recipient: the table is full
  const std::uint16_t D1 = Refs.Next("D", false);
  // D was the fourth recipient and emptied the table, so A counts as new and takes the shared
  // counter's next value instead of A1 + 2.
  EXPECT_EQ(Refs.Next("A", false), static_cast<std::uint16_t>(D1 + 1));
}

} // namespace
} // namespace tavrel
