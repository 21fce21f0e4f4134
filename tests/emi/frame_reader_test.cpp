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

// A frame whose data holds bytes 0x80 and above, among them the framing bytes with the high bit set.
std::string HighBytesFrame() {
  const std::string Body = std::string("05/00027/O/52/") + "\x82\x83\x80\xFF\xFE" + "\x82" + "abc\x83" + "/";
  unsigned Sum = 0;
  for (unsigned char Ch : Body) Sum += Ch;
  static constexpr char Hex[] = "0123456789ABCDEF";
  return Framed(Body + Hex[(Sum >> 4) & 0xF] + Hex[Sum & 0xF]);
}

TEST(FrameCutter, FramingBytesAtEveryWordOffset) {
  // STX and ETX are found several bytes at a time: shift the frames through every position within
  // two words, with junk of every kind before and between, cut whole and split at every offset.
  const std::string H = HighBytesFrame();
  std::string Body;
  ASSERT_EQ(ValidateFrame(H, Body), TFrameVerdict::Ok) << "bytes 0x80 and above count in LEN and the checksum";
  const std::string Junk = "\x82\x83\xFF\x80\x00\x01\x04\x7F-0123456789abcdef";
  for (std::size_t Shift = 0; Shift < 16; ++Shift) {
    const std::string Input = Junk.substr(0, Shift) + H + Junk.substr(0, 15 - Shift) + A + ETX + B;
    const std::vector<std::string> Expected = {H, A, B};
    TFrameCutter Whole;
    Whole.Feed(Input);
    EXPECT_EQ(Drain(Whole), Expected) << "shift " << Shift;
    for (std::size_t I = 0; I <= Input.size(); ++I) {
      TFrameCutter Split;
      std::vector<std::string> Frames;
      Split.Feed(std::string_view(Input).substr(0, I));
      for (auto& F : Drain(Split)) Frames.push_back(F);
      Split.Feed(std::string_view(Input).substr(I));
      for (auto& F : Drain(Split)) Frames.push_back(F);
      EXPECT_EQ(Frames, Expected) << "shift " << Shift << ", split at " << I;
      EXPECT_EQ(Split.TakeDropped().Frames, 0u);
    }
  }
}

TEST(FrameCutter, StxAtEveryOffsetOfAFrameStartsAgain) {
  // Each position of A, at each alignment, cut short by the STX of B.
  for (std::size_t Shift = 0; Shift < 8; ++Shift)
    for (std::size_t Cut = 1; Cut < A.size(); ++Cut) {
      TFrameCutter Cutter;
      Cutter.Feed(std::string(Shift, 'j') + A.substr(0, Cut) + B);
      EXPECT_EQ(Drain(Cutter), std::vector<std::string>{B}) << "shift " << Shift << ", cut " << Cut;
      const TFrameCutter::TDropped Dropped = Cutter.TakeDropped();
      EXPECT_EQ(Dropped.Frames, 1u);
      EXPECT_EQ(Dropped.Bytes, Cut);
    }
}

TEST(ValidateFrame, LenReadLikeAnyIntegerField) {
  // Plain digits are read directly; whatever else the integer reading accepts still reads the same.
  const auto WithSum = [](const std::string& Body) {
    unsigned Sum = 0;
    for (unsigned char Ch : Body) Sum += Ch;
    static constexpr char Hex[] = "0123456789ABCDEF";
    return Framed(Body + Hex[(Sum >> 4) & 0xF] + Hex[Sum & 0xF]);
  };
  struct Case {
    std::string Body;  // checksum added
    TFrameVerdict Verdict;
  } const Cases[] = {
      {"07/00020/R/52/A///", TFrameVerdict::Ok},
      {"07/ 0020/R/52/A///", TFrameVerdict::Ok},       // a leading blank
      {"07/+0020/R/52/A///", TFrameVerdict::Ok},       // a sign
      {"07/$0014/R/52/A///", TFrameVerdict::Ok},       // hexadecimal
      {"07/0020/R/52/A////", TFrameVerdict::Ok},       // four digits
      {"07/0000000023/R/52/A/", TFrameVerdict::Ok},    // ten digits
      {"07/0020 /R/52/A////", TFrameVerdict::BadFormat},
      {"07/99999999999/R/52/A/", TFrameVerdict::BadFormat},
      {"07/00021/R/52/A///", TFrameVerdict::BadLength},
  };
  for (const auto& C : Cases) {
    std::string Body = "sentinel";
    EXPECT_EQ(ValidateFrame(WithSum(C.Body), Body), C.Verdict) << C.Body;
  }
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

TEST(FrameCutter, EveryStxStartsAFrameAgain) {
  // STX never occurs inside a frame: a second one means the first frame was cut short.
  struct Case {
    const char* Name;
    std::string Before;  // a half frame, dropped
    std::size_t DroppedFrames, DroppedBytes;  // before B and after it
    std::size_t Pending;                      // the last half frame, after B
  } const Cases[] = {
      {"STX and a few bytes", std::string(1, STX) + "abc", 1, 4, 4},
      {"half of a real frame", A.substr(0, 10), 1, 10, 10},
      {"three STXs", std::string(3, STX), 5, 5, 1},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Input = "xy" + C.Before + B + C.Before;
    TFrameCutter Whole;
    Whole.Feed(Input);
    EXPECT_EQ(Drain(Whole), std::vector<std::string>{B});
    TFrameCutter ByByte;
    std::vector<std::string> Frames;
    for (char Byte : Input) {
      ByByte.Feed(std::string_view(&Byte, 1));
      for (auto& F : Drain(ByByte)) Frames.push_back(F);
    }
    EXPECT_EQ(Frames, std::vector<std::string>{B});
    for (TFrameCutter* Cutter : {&Whole, &ByByte}) {
      // The last half frame still waits.
      EXPECT_EQ(Cutter->Pending(), C.Pending);
      const TFrameCutter::TDropped Dropped = Cutter->TakeDropped();
      EXPECT_EQ(Dropped.Frames, C.DroppedFrames);
      EXPECT_EQ(Dropped.Bytes, C.DroppedBytes);
      EXPECT_EQ(Cutter->TakeDropped().Frames, 0u);
    }
  }
}

TEST(FrameCutter, HalfFrameLongerThanAnyValidFrameIsDropped) {
  // LEN has five digits: no valid frame is longer than STX, 99,999 characters and ETX.
  ASSERT_EQ(TFrameCutter::MaxFrameSize, 100001u);
  const std::string Chunk(4096, 'x');
  TFrameCutter Cutter;
  Cutter.Feed(std::string(1, STX));
  for (int I = 0; I < 64; ++I) {
    Cutter.Feed(Chunk);
    EXPECT_TRUE(Drain(Cutter).empty());
    EXPECT_LE(Cutter.Pending(), TFrameCutter::MaxFrameSize + Chunk.size());
  }
  const TFrameCutter::TDropped Dropped = Cutter.TakeDropped();
  EXPECT_EQ(Dropped.Frames, 1u);
  EXPECT_GT(Dropped.Bytes, TFrameCutter::MaxFrameSize);
  // The rest of the long frame, its ETX included, is junk; the next frame is cut as usual.
  Cutter.Feed(Chunk + ETX + B);
  EXPECT_EQ(Drain(Cutter), std::vector<std::string>{B});

  // A frame of exactly the longest size still passes, however it is split.
  const std::string Longest = STX + std::string(TFrameCutter::MaxFrameSize - 2, 'y') + ETX;
  for (std::size_t Piece : {std::size_t{1000}, std::size_t{65536}, Longest.size()}) {
    TFrameCutter Exact;
    std::vector<std::string> Frames;
    for (std::size_t At = 0; At < Longest.size(); At += Piece) {
      Exact.Feed(std::string_view(Longest).substr(At, Piece));
      for (auto& F : Drain(Exact)) Frames.push_back(F);
    }
    ASSERT_EQ(Frames.size(), 1u) << "pieces of " << Piece;
    EXPECT_EQ(Frames[0].size(), Longest.size());
    EXPECT_EQ(Exact.TakeDropped().Frames, 0u);
  }
}

TEST(FrameCutter, ResetForgetsAHalfFrame) {
  TFrameCutter Cutter;
  Cutter.Feed(A.substr(0, 10));
  Cutter.Reset();
  EXPECT_EQ(Cutter.Pending(), 0u);
  Cutter.Feed(A.substr(10) + B);
  EXPECT_EQ(Drain(Cutter), std::vector<std::string>{B});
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
