// Joining the parts of a long delivery into one 52: the message fields in sequence order, NB counted
// again for MT 4, the concatenation element gone from the header and every other element kept; parts
// that differ in MT or data coding, or carry a text that is not hexadecimal, are not joined.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emi/delivery_items.h"
#include "emi/delivery_reassembly.h"
#include "emi/format.h"
#include "emi/hex.h"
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

// Parts of two long messages A and B (three each) in one conversation under the same 8-bit reference,
// as an SMSC reuses it: a part counts as a repeat only when its position and its content are those of
// a part held or lately handed over; B starting at a position A already holds hands A over as its
// parts. "C" is A's text again with a later time stamp (a message sent twice). Nothing that is no
// repeat is dropped, and a repeat never comes out.
TEST(DeliveryReassembly, AReusedReferenceStartsANewMessageAndOnlyTheSamePartIsARepeat) {
  struct Case {
    const char* Name;
    std::vector<std::string> Steps;     // message and position, e.g. "B2"
    std::vector<std::string> Expected;  // what comes out, at once or at the flush: "A" joined, "A1" a part
    std::vector<std::size_t> Repeats;   // the steps dropped as repeats
    std::size_t IncompleteSets;         // before the flush
  } const Cases[] = {
      {"one after the other", {"A1", "A2", "A3", "B1", "B2", "B3"}, {"A", "B"}, {}, 0},
      {"one after the other, the second in any order", {"A1", "A2", "A3", "B3", "B1", "B2"}, {"A", "B"}, {}, 0},
      {"the second starts while the first is incomplete", {"A1", "A2", "B1", "B2", "B3"}, {"A1", "A2", "B"}, {}, 1},
      {"the first's last part comes after the second", {"A1", "A3", "B1", "B2", "B3", "A2"},
       {"A1", "A3", "B", "A2"}, {}, 1},
      {"the same text sent again later", {"A1", "A2", "A3", "C1", "C2", "C3"}, {"A", "C"}, {}, 0},
      {"a repeat while held", {"A1", "A1", "A2", "A3"}, {"A"}, {1}, 0},
      {"a repeat after the set was joined", {"A1", "A2", "A3", "A2"}, {"A"}, {3}, 0},
      {"a repeat of the first's part after the second started", {"A1", "A2", "B1", "A2", "A1", "B2", "B3"},
       {"A1", "A2", "B"}, {3, 4}, 1},
      {"repeats of both after both were joined", {"A1", "A2", "A3", "B1", "B2", "B3", "A3", "B1"}, {"A", "B"},
       {6, 7}, 0},
  };
  // Text and time stamp; five characters a part, in hexadecimal as MT 3 carries it.
  const std::map<char, std::pair<std::string, std::string>> Messages = {
      {'A', {"Hi there, you", "151226014537"}},
      {'B', {"Bye for now!!", "151226014537"}},
      {'C', {"Hi there, you", "151226014602"}},
  };
  auto Text = [&](char M, int Seq) { return Messages.at(M).first.substr((Seq - 1) * 5, 5); };
  auto Data = [&](char M, int Seq) {
    std::vector<std::string> F(33);
    F[0] = "4477";
    F[1] = "0612345678";
    F[14] = Messages.at(M).second;
    F[18] = "3";
    F[20] = StrToHex(Text(M, Seq));
    F[30] = "01060500032A030" + std::to_string(Seq);
    return JoinFields(F);
  };
  // A body as the host would get it: a message's letter when joined, letter and position for a part.
  auto Name = [&](const std::string& Body) {
    const std::string D = DataString(Body), Msg = HexToStr(GetField(D, 20));
    for (const auto& [M, T] : Messages) {
      if (GetField(D, 14) != T.second) continue;
      if (Msg == T.first && GetField(D, 30).empty()) return std::string(1, M);
      for (int Seq = 1; Seq <= 3; ++Seq)
        if (Msg == Text(M, Seq) && GetField(D, 30) == GetField(Data(M, Seq), 30))
          return std::string(1, M) + std::to_string(Seq);
    }
    return "unknown: " + Body;
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TDeliveryReassembly R;
    R.Restart({});
    std::vector<std::string> Out;
    std::vector<std::size_t> Repeats;
    std::size_t Incomplete = 0;
    for (std::size_t I = 0; I < C.Steps.size(); ++I) {
      const std::string D = Data(C.Steps[I][0], C.Steps[I][1] - '0');
      // Each with its own TRN, as a repeat has when the SMSC sends it again.
      const auto TRN = static_cast<std::uint8_t>(I);
      TDeliveryReassembly::THandOver H;
      bool Duplicate = false;
      ASSERT_TRUE(R.Offer(FrameBody(52, TRN, 0, D), TRN, D, 1000 * I, H, Duplicate));
      if (Duplicate) Repeats.push_back(I);
      Incomplete += H.IncompleteSets;
      for (const auto& B : H.Bodies) Out.push_back(Name(B));
    }
    for (const auto& B : R.Flush().Bodies) Out.push_back(Name(B));
    EXPECT_EQ(Out, C.Expected);
    EXPECT_EQ(Repeats, C.Repeats);
    EXPECT_EQ(Incomplete, C.IncompleteSets);
    EXPECT_EQ(R.HeldBytes(), 0u);
  }
}

} // namespace
} // namespace tavrel
