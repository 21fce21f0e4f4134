// Building frames, the data string and parsing a stripped body.
#include <gtest/gtest.h>

#include "emi/format.h"
#include "platform/exceptions.h"

namespace tavrel {
namespace {

std::string Framed(const std::string& Text) { return STX + Text + ETX; }

TEST(CheckSum, SumsBytesModulo256) {
  EXPECT_EQ(CheckSum(""), 0);
  EXPECT_EQ(CheckSum("01/00045/O/30/66677789///1//////68656C6C6F/"), 0xCE);
  EXPECT_EQ(CheckSum("01/00041/R/30/A//66677789:180594141236/"), 0xF3);
  EXPECT_EQ(CheckSum(std::string(3, '\xFF')), 0xFD);  // bytes count unsigned
}

TEST(CheckSum, AnyLengthAnyStartAnyByte) {
  // The sum is taken several bytes at a time: lengths around the word and block sizes, starts at
  // every offset within a word, and bytes of every value, 0x80 and above included.
  std::string Bytes;
  for (int I = 0; I < 5000; ++I) Bytes += static_cast<char>(I * 37 + I / 256);
  const std::size_t Lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1023, 1024, 1025, 2047, 2048, 2049, 4100};
  for (std::size_t Length : Lengths)
    for (std::size_t Start = 0; Start < 8; ++Start) {
      const std::string_view S = std::string_view(Bytes).substr(Start, Length);
      unsigned Expected = 0;
      for (unsigned char C : S) Expected += C;
      EXPECT_EQ(CheckSum(S), Expected % 256) << "length " << Length << ", start " << Start;
    }
  EXPECT_EQ(CheckSum(std::string(100000, '\xFF')), (100000u * 0xFF) % 256) << "every lane at its largest";
}

TEST(BuildFrame, Examples) {
  struct Case {
    std::uint8_t OT, TRN;
    int OR;
    const char* Data;
    const char* Text;  // between STX and ETX
  } const Cases[] = {
      {31, 0, 0, "12345/0539", "00/00027/O/31/12345/0539/F6"},
      {52, 7, 1, "A//", "07/00020/R/52/A///9C"},
      {30, 1, 0, "66677789///1//////68656C6C6F", "01/00045/O/30/66677789///1//////68656C6C6F/CE"},
      {30, 1, 1, "A//66677789:180594141236", "01/00041/R/30/A//66677789:180594141236/F3"},
      {31, 0, 0, "", "00/00017/O/31//F6"},  // empty data: the smallest LEN
      {5, 0, 0, "", "00/00017/O/05//F7"},   // OT zero-padded
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(BuildFrame(C.OT, C.TRN, C.OR, C.Data), Framed(C.Text)) << C.Text;
    const std::string Text = C.Text;
    EXPECT_EQ(FrameBody(C.OT, C.TRN, C.OR, C.Data), Text.substr(0, Text.size() - 2));
  }
}

TEST(BuildFrame, ChecksumKeepsItsLeadingZero) {
  // Some short printable payload has a checksum below 0x10 ("ZZZ" does).
  for (int N = 1; N <= 4; ++N) {
    for (char C = '!'; C <= '~'; ++C) {
      const std::string Data(N, C);
      const std::uint8_t Sum = CheckSum(FrameBody(31, 0, 0, Data));
      if (Sum < 0x10) {
        const std::string Frame = BuildFrame(31, 0, 0, Data);
        EXPECT_EQ(Frame.substr(Frame.size() - 3, 2), std::string("0") + "0123456789ABCDEF"[Sum]);
        return;
      }
    }
  }
  FAIL() << "no payload with a one-digit checksum found";
}

TEST(BuildFrame, ATRNSetLaterGivesTheFrameBuiltWithIt) {
  // Every TRN over data whose checksums wrap both ways: the patched frame equals the one built whole.
  for (const char* Data : {"0031612345678///3//48656C6C6F", "", "~~~~~~~~~~~~", "ZZZ"}) {
    for (int From : {0, 99, 57}) {
      for (int TRN = 0; TRN < 100; ++TRN) {
        std::string Frame = BuildFrame(51, static_cast<std::uint8_t>(From), 0, Data);
        SetFrameTRN(Frame, static_cast<std::uint8_t>(TRN));
        ASSERT_EQ(Frame, BuildFrame(51, static_cast<std::uint8_t>(TRN), 0, Data)) << Data << " " << From << "->" << TRN;
      }
    }
  }
}

TEST(BuildFrame, LenCountsAThreeDigitTRN) {
  // An acknowledgement echoes the TRN it was given; a peer's out-of-range TRN must not make the
  // frame lie about its own length.
  EXPECT_EQ(FrameBody(52, 123, 1, "A//"), "123/00021/R/52/A///");
}

TEST(DataString, FromStrippedBodies) {
  struct Case {
    const char* Body;
    const char* Data;
  } const Cases[] = {
      {"01/00046/R/51/A//12345:010407153045/", "A//12345:010407153045/"},
      {"07/00020/R/52/A///", "A///"},
      {"00/00017/O/31//", ""},
      {"00/00019/O/31///X/", "//X/"},  // empty leading data fields keep the later ones in place
      {"00/00017/O/31", ""},         // no data fields at all
      {"", ""},
  };
  for (const auto& C : Cases) EXPECT_EQ(DataString(C.Body), C.Data) << C.Body;
}

TEST(ParseFrame, ReadsHeaderAndData) {
  std::uint8_t OT = 0xEE, TRN = 0xEE;
  bool Result = false;
  std::string Data = "sentinel";
  ParseFrame("07/00046/R/51/N/02/", OT, TRN, Result, Data);
  EXPECT_EQ(OT, 51);
  EXPECT_EQ(TRN, 7);
  EXPECT_TRUE(Result);
  EXPECT_EQ(Data, "N/02/");

  ParseFrame("99/00020/O/52/A///", OT, TRN, Result, Data);
  EXPECT_EQ(TRN, 99);
  EXPECT_FALSE(Result);
  ParseFrame("00/00020/r/300/A///", OT, TRN, Result, Data);
  EXPECT_FALSE(Result) << "only an upper-case R is a result";
  EXPECT_EQ(OT, 300 % 256) << "kept to 8 bits";
}

TEST(ParseFrame, NumbersReadLikeAnyIntegerField) {
  // Plain digits are read directly; whatever else the integer reading accepts still reads the same.
  struct Case {
    const char* Body;
    int TRN, OT;
  } const Cases[] = {
      {"7/00020/O/52/A///", 7, 52},
      {"007/00020/O/052/A///", 7, 52},
      {"000000099/00020/O/52/A///", 99, 52},      // nine digits
      {"0000000099/00020/O/52/A///", 99, 52},     // ten digits
      {" 12/00020/O/+52/A///", 12, 52},           // a blank, a sign
      {"$1F/00020/O/0x34/A///", 31, 52},          // hexadecimal
      {"-1/00020/O/257/A///", 255, 1},            // kept to 8 bits
      {"12/00020/R/52", 12, 52},                  // no data
  };
  for (const auto& C : Cases) {
    std::uint8_t OT = 0, TRN = 0;
    bool Result = false;
    std::string Data;
    ParseFrame(C.Body, OT, TRN, Result, Data);
    EXPECT_EQ(TRN, static_cast<std::uint8_t>(C.TRN)) << C.Body;
    EXPECT_EQ(OT, static_cast<std::uint8_t>(C.OT)) << C.Body;
  }
  for (const char* Body : {"1x/00020/O/52/A///", "12/00020/O/99999999999/A///", "12/00020/O/ /A///", "12/00020/O/5 /A///"}) {
    std::uint8_t OT = 0, TRN = 0;
    bool Result = false;
    std::string Data;
    EXPECT_THROW(ParseFrame(Body, OT, TRN, Result, Data), EConvertError) << Body;
  }
}

TEST(ParseFrame, DataReplacesWhatTheBufferHeld) {
  // The caller's string is reused from frame to frame: a short data string after a long one
  // leaves nothing of the long one.
  std::uint8_t OT, TRN;
  bool Result;
  std::string Data(300, 'x');
  ParseFrame("01/00020/R/52/A///", OT, TRN, Result, Data);
  EXPECT_EQ(Data, "A///");
  ParseFrame("01/00017/O/31", OT, TRN, Result, Data);
  EXPECT_EQ(Data, "");
}

TEST(ParseFrame, NonNumericTRNOrOTRaisesAndWritesNothing) {
  for (const char* Body : {"xx/00020/O/52/A///", "00/00020/O/5z/A///", "/00020/O/52/A///", "00/00020/O//A///", ""}) {
    std::uint8_t OT = 0xEE, TRN = 0xEE;
    bool Result = true;
    std::string Data = "sentinel";
    EXPECT_THROW(ParseFrame(Body, OT, TRN, Result, Data), EConvertError) << Body;
    EXPECT_EQ(OT, 0xEE);
    EXPECT_EQ(TRN, 0xEE);
    EXPECT_TRUE(Result);
    EXPECT_EQ(Data, "sentinel");
  }
}

TEST(ParseFrame, TypedFrameReadsAResultsVerdict) {
  struct TCase {
    const char* Body;
    bool Result, Exact;
    char Verdict;
    int NakCode;
    const char* Data;
  } Cases[] = {
      {"07/00039/R/51/A//123:010125120000/", true, true, 'A', 0, "A//123:010125120000/"},
      {"07/00020/R/51/N/02//", true, true, 'N', 2, "N/02//"},
      {"07/00020/R/51/N/xy//", true, true, 'N', -1, "N/xy//"},
      {"07/00020/R/51/X/02//", true, true, 0, 0, "X/02//"},
      {"07/00017/R/51///", true, true, 0, 0, ""},
      {"07/00020/O/51/A/02//", false, true, 0, 0, "A/02//"},  // an operation has no verdict
      {"300/00020/R/51/A///", true, false, 'A', 0, "A///"},   // TRN 300 is read as 44: not exact
  };
  for (const auto& C : Cases) {
    TEmiFrame F;
    ParseFrame(std::string(C.Body), F);
    EXPECT_EQ(F.Body, C.Body);
    EXPECT_EQ(F.Result, C.Result) << C.Body;
    EXPECT_EQ(F.Exact, C.Exact) << C.Body;
    EXPECT_EQ(F.Verdict, C.Verdict) << C.Body;
    EXPECT_EQ(F.NakCode, C.NakCode) << C.Body;
    EXPECT_EQ(F.Data, C.Data) << C.Body;
  }
}

} // namespace
} // namespace tavrel
