// Cutting a received stream into frames and validating each frame.
#include <gtest/gtest.h>

#include <vector>

#include "emi/format.h"
#include "emi/frame_reader.h"

namespace tavrel {
namespace {

std::string Framed(const std::string& Text) { return STX + Text + ETX; }

// --- Validation -----------------------------------------------------------------------------------

TEST(ValidateFrame, Verdicts) {
  struct Case {
    std::string Frame;
    TFrameVerdict Verdict;
    const char* Body;  // on Ok
  } const Cases[] = {
      {Framed("00/00027/O/31/12345/0539/F6"), TFrameVerdict::Ok, "00/00027/O/31/12345/0539/"},
      {Framed("00/00027/O/31/12345/0539/f6"), TFrameVerdict::Ok, "00/00027/O/31/12345/0539/"},
      {Framed("01/00041/R/30/A//66677789:180594141236/f3"), TFrameVerdict::Ok,
       "01/00041/R/30/A//66677789:180594141236/"},
      {Framed("00/00017/O/31//F6"), TFrameVerdict::Ok, "00/00017/O/31//"},  // exactly 17
      // fewer than 17 characters between STX and ETX
      {Framed("00/00016/O/31/F6"), TFrameVerdict::BadFormat, nullptr},
      {Framed(""), TFrameVerdict::BadFormat, nullptr},
      {std::string(1, STX), TFrameVerdict::BadFormat, nullptr},
      // LEN not a number
      {Framed("00/000x7/O/31//F6"), TFrameVerdict::BadFormat, nullptr},
      {Framed("00//O/31/12345/0539/F6"), TFrameVerdict::BadFormat, nullptr},
      {Framed("0000027O3112345053F6"), TFrameVerdict::BadFormat, nullptr},
      // LEN a number but not the length
      {Framed("00/00028/O/31/12345/0539/F7"), TFrameVerdict::BadLength, nullptr},
      {Framed("00/00026/O/31/12345/0539/F5"), TFrameVerdict::BadLength, nullptr},
      {Framed("00/-0002/O/31//F6"), TFrameVerdict::BadLength, nullptr},
      // checksum wrong or not hexadecimal
      {Framed("00/00027/O/31/12345/0539/F7"), TFrameVerdict::BadCheckSum, nullptr},
      {Framed("00/00027/O/31/12345/0539/6F"), TFrameVerdict::BadCheckSum, nullptr},
      {Framed("00/00027/O/31/12345/0539/G6"), TFrameVerdict::BadCheckSum, nullptr},
      {Framed("00/00027/O/31/12345/0539/ F"), TFrameVerdict::BadCheckSum, nullptr},
  };
  for (const auto& C : Cases) {
    std::string Body = "sentinel";
    EXPECT_EQ(ValidateFrame(C.Frame, Body), C.Verdict) << C.Frame;
    EXPECT_EQ(Body, C.Body ? C.Body : "sentinel") << C.Frame;
  }
}

TEST(ValidateFrame, VerdictTexts) {
  EXPECT_STREQ(FrameVerdictText(TFrameVerdict::Ok), "");
  EXPECT_STREQ(FrameVerdictText(TFrameVerdict::BadCheckSum), "Bad check sum");
  EXPECT_STREQ(FrameVerdictText(TFrameVerdict::BadFormat), "Bad received datagram format");
  EXPECT_STREQ(FrameVerdictText(TFrameVerdict::BadLength), "Bad received datagram length");
}

// --- Cutting --------------------------------------------------------------------------------------

std::vector<std::string> Drain(TFrameCutter& Cutter) {
  std::vector<std::string> Frames;
  std::string Frame;
  while (Cutter.Next(Frame)) Frames.push_back(Frame);
  return Frames;
}

const std::string A = Framed("00/00027/O/31/12345/0539/F6");
const std::string B = Framed("07/00020/R/52/A///9C");
const std::string C = Framed("01/00041/R/30/A//66677789:180594141236/F3");

// Junk before, between and after the frames (an ETX among junk belongs to no frame), ending in
// the first bytes of a frame still to come.
const std::string Stream = "xy\x03z" + A + "junk" + B + B + "\x03\x03" + C + "tail" + A.substr(0, 7);
const std::vector<std::string> StreamFrames = {A, B, B, C};
const std::size_t StreamTail = 7;

TEST(FrameCutter, WholeStreamAtOnce) {
  TFrameCutter Cutter;
  Cutter.Feed(Stream);
  EXPECT_EQ(Drain(Cutter), StreamFrames);
  EXPECT_EQ(Cutter.Pending(), StreamTail);
}

TEST(FrameCutter, SplitAtEveryOffsetInTwoAndThree) {
  for (std::size_t I = 0; I <= Stream.size(); ++I) {
    TFrameCutter Cutter;
    std::vector<std::string> Frames;
    Cutter.Feed(std::string_view(Stream).substr(0, I));
    for (auto& F : Drain(Cutter)) Frames.push_back(F);
    Cutter.Feed(std::string_view(Stream).substr(I));
    for (auto& F : Drain(Cutter)) Frames.push_back(F);
    EXPECT_EQ(Frames, StreamFrames) << "split at " << I;
    EXPECT_EQ(Cutter.Pending(), StreamTail) << "split at " << I;
  }
  for (std::size_t I = 0; I <= Stream.size(); I += 3)
    for (std::size_t J = I; J <= Stream.size(); J += 5) {
      TFrameCutter Cutter;  // fed everything before asking: frames queue up inside
      Cutter.Feed(std::string_view(Stream).substr(0, I));
      Cutter.Feed(std::string_view(Stream).substr(I, J - I));
      Cutter.Feed(std::string_view(Stream).substr(J));
      EXPECT_EQ(Drain(Cutter), StreamFrames) << "split at " << I << "," << J;
    }
}

TEST(FrameCutter, ByteByByte) {
  TFrameCutter Cutter;
  std::vector<std::string> Frames;
  for (char Byte : Stream) {
    Cutter.Feed(std::string_view(&Byte, 1));
    for (auto& F : Drain(Cutter)) Frames.push_back(F);
  }
  EXPECT_EQ(Frames, StreamFrames);
  EXPECT_EQ(Cutter.Pending(), StreamTail);
}

TEST(FrameCutter, HalfFrameWaits) {
  TFrameCutter Cutter;
  std::string Frame = "untouched";
  Cutter.Feed("junk" + A.substr(0, 10));
  EXPECT_FALSE(Cutter.Next(Frame));
  EXPECT_EQ(Frame, "untouched");
  EXPECT_EQ(Cutter.Pending(), 10u) << "junk before the STX is gone, the half frame waits";
  Cutter.Feed(A.substr(10));
  ASSERT_TRUE(Cutter.Next(Frame));
  EXPECT_EQ(Frame, A);
  EXPECT_EQ(Cutter.Pending(), 0u);
}

TEST(FrameCutter, FrameRunsFromFirstSTXToFirstETX) {
  // A second STX inside a frame does not restart it; validation then rejects the result.
  TFrameCutter Cutter;
  Cutter.Feed(std::string(1, STX) + "abc" + B);
  const auto Frames = Drain(Cutter);
  ASSERT_EQ(Frames.size(), 1u);
  EXPECT_EQ(Frames[0], std::string(1, STX) + "abc" + B);
  std::string Body;
  EXPECT_NE(ValidateFrame(Frames[0], Body), TFrameVerdict::Ok);
}

TEST(FrameCutter, EndlessJunkWithoutSTXIsNotKept) {
  TFrameCutter Cutter;
  const std::string Junk(1000, 'j');
  for (int I = 0; I < 1000; ++I) {
    Cutter.Feed(Junk);
    EXPECT_LE(Cutter.Pending(), Junk.size());
  }
  std::string Frame;
  EXPECT_FALSE(Cutter.Next(Frame));
  EXPECT_EQ(Cutter.Pending(), 0u);
  Cutter.Feed(Junk + B + Junk);
  EXPECT_EQ(Drain(Cutter), std::vector<std::string>{B});
}

TEST(FrameCutter, LongStreamStaysCompact) {
  // Many frames through one cutter, each read as soon as it is complete: what waits never
  // exceeds a frame and the chunk that brought it.
  TFrameCutter Cutter;
  std::size_t Count = 0;
  std::string Frame;
  for (int I = 0; I < 5000; ++I) {
    Cutter.Feed(A + "--" + B.substr(0, 5));
    Cutter.Feed(B.substr(5));
    while (Cutter.Next(Frame)) ++Count;
    EXPECT_LT(Cutter.Pending(), A.size() + B.size() + 2);
  }
  EXPECT_EQ(Count, 10000u);
}

} // namespace
} // namespace tavrel
