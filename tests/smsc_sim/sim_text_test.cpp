// The simulator's text side: the 51s a client sends are decoded and joined (parts in any order, a
// part sent twice counted once), and deliver-text sends a UTF-8 text as 52 parts that decode back to
// it, sender included.
#include <string>
#include <vector>

#include "emi/format.h"
#include "emi/text/concat_reassembler.h"
#include "emi/text/incoming_text.h"
#include "smsc_sim/sim_fixture.h"
#include "tools/smsc_sim/sim_deliver_text.h"
#include "platform/exceptions.h"
#include "tools/smsc_sim/sim_script.h"

namespace tavrel::test {
namespace {

std::string Rep(const std::string& S, int N) {
  std::string Out;
  for (int I = 0; I < N; ++I) Out += S;
  return Out;
}

// Frame text (between STX and ETX) of an operation.
std::string FrameText(int OT, int TRN, int OR, const std::string& Data) {
  // Send takes the text without STX and ETX, so the first and last byte of the built frame are cut
  // off. OR is 0 for an operation and 1 for a result.
  const std::string F = BuildFrame(static_cast<std::uint8_t>(OT), static_cast<std::uint8_t>(TRN), OR, Data);
  return F.substr(1, F.size() - 2);
}

class SimText : public SimTest {};

TEST_F(SimText, SubmittedPartsAreJoinedInAnyOrder) {
  // 60 + 1 + 1 + 1 + 20 make the 83 characters, but the emoji takes two UCS2 units. That gives 84
  // units, more than the 70 of a single message, hence two parts.
  const std::string Text = Rep("\xD0\x94", 60) + " \xF0\x9F\x98\x80 " + Rep("\xD0\xB6", 20);  // 83 characters, UCS2
  TTextOptions O;
  O.Reference = 77;
  const auto Parts = SimDeliverTextData("4915199999999", "MyShop", Text, O, "");
  ASSERT_EQ(Parts.size(), 2u);
  auto C = LoggedIn();
  int TRN = 1;
  // The second part comes first, and twice. The repeat has a TRN of its own, so it has to be
  // recognised by its part number; it is still acknowledged with A.
  for (const auto& D : {Parts[1], Parts[1], Parts[0]}) {
    ASSERT_TRUE(C->Send(FrameText(51, TRN, 0, D)));
    const auto Answer = C->Next();
    ASSERT_TRUE(Answer.has_value());
    EXPECT_EQ(GetField(*Answer, 4), "A");
    ++TRN;
  }
  const bool Logged = WaitLog("text from \"MyShop\" to 4915199999999 (ucs2, 2 parts, 83 characters)");
  // Prints the log on failure, to show what was written instead.
  if (!Logged) for (const auto& L : LogLines()) ADD_FAILURE() << L;
  ASSERT_TRUE(Logged);
  EXPECT_TRUE(WaitLog("part already received: dropped"));
  const auto Texts = Sim().SubmitTexts();
  ASSERT_EQ(Texts.size(), 1u);
  EXPECT_EQ(Texts[0].Text, Text);
  EXPECT_EQ(Texts[0].Sender, "MyShop");
  EXPECT_EQ(Texts[0].Parts, 2);
  EXPECT_TRUE(Texts[0].Complete);
}

TEST_F(SimText, ControlCharactersAreEscapedInTheLog) {
  TTextOptions O;
  const auto Parts = SimDeliverTextData("4915199999999", "4477", "a\x1b[2Jb\r\n", O, "");
  auto C = LoggedIn();
  ASSERT_TRUE(C->Send(FrameText(51, 1, 0, Parts[0])));
  ASSERT_TRUE(C->Next().has_value());
  ASSERT_TRUE(WaitLog("text from \"4477\""));
  for (const auto& L : LogLines())
    if (L.find("text from") != std::string::npos) {
      EXPECT_EQ(L.find('\x1b'), std::string::npos) << L;
      // Carriage return and line feed have short escapes, while ESC appears by its hex value.
      EXPECT_NE(L.find("a\\x1B[2Jb\\r\\n"), std::string::npos) << L;
    }
}

TEST_F(SimText, DeliverTextSendsPartsThatDecodeBack) {
  // The euro sign takes two septets, so the text needs 8 + 200 = 208: more than the 160 of one
  // message, and within two parts of the 152 that a 16-bit reference leaves.
  const std::string Text = "Caf\xC3\xA9 \xE2\x82\xAC " + Rep("x", 200);  // GSM with an escape, 2 parts
  auto C = LoggedIn();
  ASSERT_TRUE(Sim().WaitForConnections(1, WaitMs));
  std::vector<std::string> Out;
  TSimScript Script(Sim(), [&Out](const std::string& L) { Out.push_back(L); });
  Script.Execute("deliver-text 4477 MyShop auto,ref16,reverse " + Text);
  ASSERT_EQ(Out.size(), 1u);
  EXPECT_EQ(Out[0].rfind("sent 2 parts", 0), 0u) << Out[0];

  TConcatReassembler<std::string> Parts;
  std::string Joined;
  for (int I = 0; I < 2; ++I) {
    const auto F = C->Next();
    ASSERT_TRUE(F.has_value());
    ASSERT_EQ(GetField(*F, 3), "52");
    // Cuts the two checksum digits off the end, and the header up to and including the operation
    // number off the front. The slash before the checksum stays.
    const std::string Data = F->substr(0, F->size() - 2).substr(F->find("/O/52/") + 6);
    const TIncomingMessage M = DecodeIncomingMessage(Data);
    EXPECT_EQ(M.Sender, "MyShop");
    EXPECT_EQ(M.Recipient, "4477");
    ASSERT_TRUE(M.Text.Concatenated);
    EXPECT_TRUE(M.Text.Concat.Reference16);
    EXPECT_EQ(M.Text.Concat.Sequence, 2 - I);  // reversed
    // Part 2 is offered first, so Joined can equal Text only if the reassembler puts the parts
    // back in sequence order.
    for (const auto& S : Parts.Offer(M.Sender, M.Text.Concat, M.Text.Text, 0))
      for (const auto& P : S.Parts) Joined += P;
    ASSERT_TRUE(C->Send(FrameText(52, std::stoi(GetField(*F, 0)), 1, "A//")));
  }
  EXPECT_EQ(Joined, Text);
  EXPECT_THROW(Script.Execute("deliver-text 4477 MyShop utf7 hi"), tavrel::Exception);
  // Twelve letters are one more than an alphanumeric sender may have.
  EXPECT_THROW(Script.Execute("deliver-text 4477 ABCDEFGHIJKL gsm hi"), tavrel::Exception);
}

} // namespace
} // namespace tavrel::test
