// The reference gateway's submits (recorded by scripts/kannel-interop.sh against the simulator): each
// frame validates, its text decodes (parts joined) to exactly what the gateway was asked to send, and
// this codec's own fields for the same text and sender decode to the same text and agree with the
// gateway's wherever both make the same choice (MT, message octets, XSer apart from the reference,
// OAdC and OTOA).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "emi/hex.h"
#include "emi/format.h"
#include "emi/frame_reader.h"
#include "emi/text/concat_reassembler.h"
#include "emi/text/incoming_text.h"
#include "emi/text/submit_text_fields.h"

namespace tavrel {
namespace {

const char KannelFramesText[] =
#include "kannel_frames.inc"
    ;

struct TPeerCase {
  std::string Name, Sender, Utf8;
  std::vector<std::string> Frames;  // between STX and ETX
};

std::vector<TPeerCase> PeerCases() {
  std::vector<TPeerCase> Cases;
  std::istringstream In(KannelFramesText);
  std::string Line;
  while (std::getline(In, Line)) {
    if (Line.rfind("## ", 0) == 0) {
      // ## <name>: from "<sender>", coding <n>, UTF-8 <hex>
      TPeerCase C;
      C.Name = Line.substr(3, Line.find(':') - 3);
      const std::size_t Q1 = Line.find('"'), Q2 = Line.find('"', Q1 + 1);
      C.Sender = Line.substr(Q1 + 1, Q2 - Q1 - 1);
      C.Utf8 = HexToStr(Line.substr(Line.rfind(' ') + 1));
      Cases.push_back(std::move(C));
    } else if (!Line.empty() && Line[0] != '#' && !Cases.empty()) {
      Cases.back().Frames.push_back(Line);
    }
  }
  return Cases;
}

// The data string of a frame text (header and checksum dropped).
std::string DataOf(const std::string& Text) {
  std::uint8_t OT = 0, TRN = 0;
  bool Result = false;
  std::string Data;
  ParseFrame(Text.substr(0, Text.size() - 2), OT, TRN, Result, Data);
  EXPECT_EQ(OT, 51);
  EXPECT_FALSE(Result);
  return Data;
}

// Decodes the 51s of one message and joins its parts; the sender of the first part.
std::string Decode(const std::vector<std::string>& DataStrings, std::string& Sender) {
  TConcatReassembler<std::string> Parts;
  std::string Text;
  int Sets = 0;
  for (const auto& D : DataStrings) {
    const TIncomingMessage M = DecodeIncomingMessage(D);
    EXPECT_TRUE(M.Text.Valid);
    Sender = M.Sender;
    const TConcatInfo C = M.Text.Concatenated ? M.Text.Concat : TConcatInfo{0, 1, 1, false};
    for (const auto& S : Parts.Offer(M.Sender + ">" + M.Recipient, C, M.Text.Text, 0)) {
      EXPECT_TRUE(S.Complete);
      for (const auto& P : S.Parts) Text += P;
      ++Sets;
    }
  }
  EXPECT_EQ(Sets, 1);
  EXPECT_EQ(Parts.OpenSets(), 0u);
  return Text;
}

// XSer with the concatenation reference blanked (IEI 00: its fourth octet).
std::string WithoutReference(std::string XSer) {
  if (XSer.rfind("0106050003", 0) == 0 && XSer.size() >= 12) XSer.replace(10, 2, "..");
  return XSer;
}

TEST(TextPeerFrames, GatewaySubmitsDecodeToWhatWasSent) {
  const auto Cases = PeerCases();
  ASSERT_FALSE(Cases.empty());
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_FALSE(C.Frames.empty());
    std::vector<std::string> Data;
    for (const auto& F : C.Frames) {
      std::string Body;
      EXPECT_EQ(ValidateFrame(STX + F + ETX, Body), TFrameVerdict::Ok);
      Data.push_back(DataOf(F));
    }
    std::string Sender;
    EXPECT_EQ(Decode(Data, Sender), C.Utf8);
    EXPECT_EQ(Sender, C.Sender);
  }
}

TEST(TextPeerFrames, OwnFieldsForTheSameTextsAgree) {
  for (const auto& C : PeerCases()) {
    SCOPED_TRACE(C.Name);
    const TSubmitTextMapping M = MapSubmitText(C.Utf8, C.Sender, TTextOptions{});
    ASSERT_EQ(M.Parts.size(), C.Frames.size());
    std::vector<std::string> Own;
    for (std::size_t I = 0; I < M.Parts.size(); ++I) {
      const auto& P = M.Parts[I];
      const std::string Peer = DataOf(C.Frames[I]);
      EXPECT_EQ(P.MT, GetField(Peer, 18));
      EXPECT_EQ(P.Msg, GetField(Peer, 20));
      EXPECT_EQ(WithoutReference(P.XSer), WithoutReference(GetField(Peer, 30)));
      EXPECT_EQ(P.OAdC, GetField(Peer, 1));
      EXPECT_EQ(P.OTOA, GetField(Peer, 28));
      std::vector<std::string> F(33);
      F[0] = GetField(Peer, 0);
      F[1] = P.OAdC;
      F[18] = P.MT;
      F[19] = P.NB;
      F[20] = P.Msg;
      F[28] = P.OTOA;
      F[30] = P.XSer;
      Own.push_back(JoinFields(F));
    }
    std::string Sender;
    EXPECT_EQ(Decode(Own, Sender), C.Utf8);
    EXPECT_EQ(Sender, C.Sender);
  }
}

} // namespace
} // namespace tavrel
