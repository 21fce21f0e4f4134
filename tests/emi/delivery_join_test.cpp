// Joining the parts of a long delivery into one 52: the message fields in sequence order, NB counted
// again for MT 4, the concatenation element gone from the header and every other element kept; parts
// that differ in MT or data coding, or carry a text that is not hexadecimal, are not joined.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "emi/delivery_items.h"
#include "emi/delivery_reassembly.h"
#include "emi/format.h"
#include "emi/text/udh.h"

namespace tavrel {
namespace {

// A 52's data string: AdC, OAdC, MT, NB, the message and XSer; the other fields empty.
std::string Part(const std::string& MT, const std::string& NB, const std::string& Msg, const std::string& XSer) {
  std::vector<std::string> F(33);
  F[0] = "4477";
  F[1] = "0612345678";
  F[18] = MT;
  F[19] = NB;
  F[20] = Msg;
  F[30] = XSer;
  return JoinFields(F);
}

TEST(DeliveryJoin, UdhWithoutConcatKeepsTheOtherElements) {
  struct Case {
    const char* Name;
    std::string Udh, Expected;
  } const Cases[] = {
      {"8-bit reference only", std::string("\x05\x00\x03\x2A\x02\x01", 6), ""},
      {"16-bit reference only", std::string("\x06\x08\x04\x12\x34\x02\x01", 7), ""},
      {"port addressing kept", std::string("\x0B\x05\x04\x0B\x84\x23\xF0\x00\x03\x2A\x02\x01", 12),
       std::string("\x06\x05\x04\x0B\x84\x23\xF0", 7)},
      {"not well formed: as it is", std::string("\x05\x00\x03\x2A", 4), std::string("\x05\x00\x03\x2A", 4)},
  };
  for (const auto& C : Cases) EXPECT_EQ(UdhWithoutConcat(C.Udh), C.Expected) << C.Name;
}

TEST(DeliveryJoin, PartsBecomeOneMessage) {
  // "Hi " + "there" in UCS2, 8-bit reference 2A, DCS 08.
  const auto Joined = JoinDeliveryParts({Part("4", "48", "004800690020", "01060500032A0201020108"),
                                         Part("4", "80", "00740068006500720065", "01060500032A0202020108")});
  ASSERT_TRUE(Joined);
  EXPECT_EQ(GetField(*Joined, 20), "00480069002000740068006500720065");
  EXPECT_EQ(GetField(*Joined, 19), "128");
  EXPECT_EQ(GetField(*Joined, 30), "020108");
  const auto Item = DecodeDeliverySM(*Joined);
  EXPECT_EQ(Item->Text, "Hi there");
  EXPECT_EQ(Item->Udh, "");
  EXPECT_EQ(Item->TargetNumber, "#4477");

  // MT 3 keeps NB empty; a port element stays in the header.
  const auto Text = JoinDeliveryParts({Part("3", "", "6869", "010C0B05040B8423F00003070201"),
                                       Part("3", "", "21", "010C0B05040B8423F00003070202")});
  ASSERT_TRUE(Text);
  EXPECT_EQ(GetField(*Text, 19), "");
  EXPECT_EQ(DecodeDeliverySM(*Text)->Text, "hi!");
  EXPECT_EQ(GetField(*Text, 30), "01070605040B8423F0");
}

TEST(DeliveryJoin, PartsThatDoNotMatchAreNotJoined) {
  struct Case {
    const char* Name;
    std::vector<std::string> Parts;
  } const Cases[] = {
      {"MT differs", {Part("4", "8", "0048", "01060500032A0201020108"), Part("3", "", "48", "01060500032A0202")}},
      {"DCS differs", {Part("4", "8", "0048", "01060500032A0201020108"), Part("4", "8", "0048", "01060500032A0202020104")}},
      {"text not hexadecimal", {Part("3", "", "4X", "01060500032A0201"), Part("3", "", "48", "01060500032A0202")}},
      {"odd text", {Part("3", "", "484", "01060500032A0201"), Part("3", "", "48", "01060500032A0202")}},
      {"none", {}},
  };
  for (const auto& C : Cases) EXPECT_FALSE(JoinDeliveryParts(C.Parts)) << C.Name;
}

// Parts held are bounded in bytes too: a peer sending huge frames as first parts gets its oldest sets
// handed over as their parts, in the order they came.
TEST(DeliveryReassembly, HeldBytesAreBounded) {
  TDeliveryReassembly R;
  R.Restart({});
  const std::string Huge(1024 * 1024, 'A');  // hexadecimal text of 512 KiB
  std::vector<std::string> HandedOver;
  std::size_t Incomplete = 0;
  for (int Ref = 1; Ref <= 40; ++Ref) {
    char XSer[32];
    std::snprintf(XSer, sizeof XSer, "0106050003%02X0201", Ref);
    const std::string Data = Part("3", "", Huge, XSer);
    TDeliveryReassembly::THandOver Out;
    bool Duplicate = true;
    ASSERT_TRUE(R.Offer(FrameBody(52, static_cast<std::uint8_t>(Ref), 0, Data), static_cast<std::uint8_t>(Ref), Data,
                        0, Out, Duplicate));
    EXPECT_FALSE(Duplicate);
    EXPECT_LE(R.HeldBytes(), TDeliveryReassembly::MaxHeldBytes);
    Incomplete += Out.IncompleteSets;
    for (auto& B : Out.Bodies) HandedOver.push_back(std::move(B));
  }
  ASSERT_FALSE(HandedOver.empty());
  EXPECT_EQ(HandedOver.size(), Incomplete);
  EXPECT_EQ(HandedOver.size() + R.OpenSets(), 40u);
  for (std::size_t I = 0; I < HandedOver.size(); ++I) {
    char Want[3];
    std::snprintf(Want, sizeof Want, "%02X", static_cast<unsigned>(I + 1));
    EXPECT_EQ(GetField(DataString(HandedOver[I]), 30).substr(10, 2), Want) << "oldest first";
  }
  const auto Rest = R.Flush();
  EXPECT_EQ(Rest.Bodies.size() + HandedOver.size(), 40u);
  EXPECT_EQ(R.HeldBytes(), 0u);
}

} // namespace
} // namespace tavrel
