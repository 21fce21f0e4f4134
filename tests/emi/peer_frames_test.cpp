// Frames written by other EMI implementations: each must validate and parse, and where this engine
// could have written the same frame, building it again must give the same bytes.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "emi/format.h"
#include "emi/frame_reader.h"

namespace tavrel {
namespace {

const char PeerFramesText[] =
#include "peer_frames.inc"
    ;

// Each non-comment line is the text between STX and ETX.
std::vector<std::string> PeerFrames() {
  std::vector<std::string> Frames;
  std::istringstream In(PeerFramesText);
  std::string Line;
  while (std::getline(In, Line)) {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (Line.empty() || Line[0] == '#') continue;
    Frames.push_back(STX + Line + ETX);
  }
  return Frames;
}

TEST(PeerFrames, TheRecordingIsThere) { EXPECT_GE(PeerFrames().size(), 16u); }

TEST(PeerFrames, EachValidatesParsesAndRebuilds) {
  for (const std::string& Frame : PeerFrames()) {
    std::string Body;
    ASSERT_EQ(ValidateFrame(Frame, Body), TFrameVerdict::Ok) << Frame;
    std::uint8_t OT, TRN;
    bool Result;
    std::string Data;
    ASSERT_NO_THROW(ParseFrame(Body, OT, TRN, Result, Data)) << Frame;
    EXPECT_EQ(Result, GetField(Body, 2) == "R");
    EXPECT_EQ(OT, std::stoi(GetField(Body, 3)));
    EXPECT_EQ(TRN, std::stoi(GetField(Body, 0)));

    // This engine writes two-digit TRN and OT and a data text whose first field is not empty;
    // such a frame's data string is its data plus the closing "/".
    if (GetField(Body, 0).size() == 2 && GetField(Body, 3).size() == 2 && !GetField(Body, 4).empty()) {
      ASSERT_EQ(Data.back(), '/');
      EXPECT_EQ(BuildFrame(OT, TRN, Result ? 1 : 0, std::string_view(Data).substr(0, Data.size() - 1)),
                Frame);
    }
  }
}

TEST(PeerFrames, AllCutFromOneStream) {
  std::string Stream;
  for (const std::string& Frame : PeerFrames()) Stream += Frame + "\r\n";
  TFrameCutter Cutter;
  std::vector<std::string> Cut;
  std::string Frame;
  for (std::size_t At = 0; At < Stream.size(); At += 7) {
    Cutter.Feed(std::string_view(Stream).substr(At, 7));
    while (Cutter.Next(Frame)) Cut.push_back(Frame);
  }
  EXPECT_EQ(Cut, PeerFrames());
}

} // namespace
} // namespace tavrel
