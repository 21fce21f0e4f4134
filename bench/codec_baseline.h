// The EMI codec's receive and build routines as they were before the word-at-a-time versions: the
// baseline that bench_codec measures beside the current ones. A frozen copy, not used by the product;
// it must behave exactly like the current routines (bench_codec checks that both read the same).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "emi/format.h"
#include "emi/frame_reader.h"
#include "platform/string_list.h"

namespace tavrel::baseline {

// Cuts a byte stream into frames running from STX to ETX, checks and parses them, and builds new
// ones. On the receive side TFrameCutter::Feed takes raw chunks and Next hands out whole frames
// until it returns false; ValidateFrame then strips the framing and checksum into a body, which
// ParseFrame splits at slashes. BuildFrame goes the other way and shares CheckSum, the byte sum
// modulo 256, with ValidateFrame.
inline std::uint8_t CheckSum(std::string_view S) {
  unsigned Sum = 0;
  for (unsigned char C : S) Sum += C;
  return static_cast<std::uint8_t>(Sum);
}

inline int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

inline std::string_view LenField(std::string_view Body) {
  const std::size_t First = Body.find('/');
  if (First == std::string_view::npos) return {};
  const std::size_t Second = Body.find('/', First + 1);
  return Body.substr(First + 1, Second == std::string_view::npos ? std::string_view::npos
                                                                 : Second - First - 1);
}

// Drops the first and last bytes unexamined, so it expects a frame as Next returns it. Body is
// written only on Ok.
inline TFrameVerdict ValidateFrame(std::string_view Frame, std::string& Body) {
  if (Frame.size() < 2) return TFrameVerdict::BadFormat;
  const std::string_view Text = Frame.substr(1, Frame.size() - 2);
  if (Text.size() < static_cast<std::size_t>(MinFrameLength)) return TFrameVerdict::BadFormat;

  int Len;
  // -1 doubles as the mark for an unreadable number; other negative values end as BadLength.
  if (!TryStrToInt(LenField(Text), Len)) Len = -1;
  if (Len == -1) return TFrameVerdict::BadFormat;
  if (static_cast<std::size_t>(Len) != Text.size() || Len < 0) return TFrameVerdict::BadLength;

  const int Hi = HexValue(Text[Text.size() - 2]);
  const int Lo = HexValue(Text[Text.size() - 1]);
  const std::string_view Stripped = Text.substr(0, Text.size() - 2);
  if (Hi < 0 || Lo < 0 || CheckSum(Stripped) != Hi * 16 + Lo) return TFrameVerdict::BadCheckSum;

  // The slash before the checksum stays in Body, so the last data field is still terminated.
  Body.assign(Stripped);
  return TFrameVerdict::Ok;
}

// Index counts from 0. In "01/00017/R/01/" index 2 moves Begin from 0 to 3 to 9 and gives "R". A
// missing field and an empty one both give an empty view.
inline std::string_view FieldView(std::string_view S, int Index) {
  if (Index < 0) return {};
  std::size_t Begin = 0;
  for (int I = 0; I < Index; ++I) {
    const std::size_t Slash = S.find('/', Begin);
    if (Slash == std::string_view::npos) return {};
    Begin = Slash + 1;
  }
  const std::size_t End = S.find('/', Begin);
  return S.substr(Begin, End == std::string_view::npos ? std::string_view::npos : End - Begin);
}

// Takes everything after the fourth slash, skips further leading slashes and keeps the closing
// one: "01/00018/R/01/A/" gives "A/".
inline std::string DataString(std::string_view Body) {
  std::size_t At = 0;
  for (int I = 0; I < 4; ++I) {
    const std::size_t Slash = Body.find('/', At);
    if (Slash == std::string_view::npos) return {};
    At = Slash + 1;
  }
  while (At < Body.size() && Body[At] == '/') ++At;
  return std::string(Body.substr(At));
}

inline void ParseFrame(std::string_view Body, std::uint8_t& aOT, std::uint8_t& aTRN, bool& aResult,
                       std::string& aData) {
  // Both numbers are converted before any output is assigned, so an exception from either would
  // leave the outputs untouched.
  const int TRN = StrToInt(FieldView(Body, 0));
  const int OT = StrToInt(FieldView(Body, 3));
  aTRN = static_cast<std::uint8_t>(TRN);
  aOT = static_cast<std::uint8_t>(OT);
  aResult = FieldView(Body, 2) == "R";
  aData = DataString(Body);
}

inline int DecimalWidth(unsigned V, int MinWidth) {
  int Width = 1;
  while (V >= 10) {
    V /= 10;
    ++Width;
  }
  return Width < MinWidth ? MinWidth : Width;
}

// Fills from the right, so leading places become zeros: 7 at width 2 gives "07". A longer number
// widens the field and is never cut.
inline void AppendPadded(std::string& Out, unsigned V, int MinWidth) {
  const int Width = DecimalWidth(V, MinWidth);
  const std::size_t At = Out.size();
  Out.resize(At + Width);
  for (int I = Width - 1; I >= 0; --I) {
    Out[At + I] = static_cast<char>('0' + V % 10);
    V /= 10;
  }
}

inline std::string BuildFrame(std::uint8_t OT, std::uint8_t TRN, int OR, std::string_view Data) {
  static constexpr char HexDigits[] = "0123456789ABCDEF";
  std::string Frame(1, STX);
  const std::size_t Fixed =
      DecimalWidth(TRN, 2) + 1 + /*LEN*/ 1 + 1 + 1 + DecimalWidth(OT, 2) + 1 + Data.size() + 1 + 2;
  std::size_t Len = Fixed + 5;
  // LEN counts its own digits, so it is repeated until stable: Fixed 99995 gives 100000, whose
  // sixth digit makes it 100001.
  while (DecimalWidth(static_cast<unsigned>(Len), 5) + Fixed != Len)
    Len = DecimalWidth(static_cast<unsigned>(Len), 5) + Fixed;
  Frame.reserve(Frame.size() + Len + 2);
  AppendPadded(Frame, TRN, 2);
  Frame += '/';
  AppendPadded(Frame, static_cast<unsigned>(Len), 5);
  Frame += '/';
  Frame += OR == 0 ? 'O' : 'R';
  Frame += '/';
  AppendPadded(Frame, OT, 2);
  Frame += '/';
  Frame += Data;
  Frame += '/';
  // Skips STX but includes the last slash, the same span ValidateFrame sums.
  const std::uint8_t Sum = CheckSum(std::string_view(Frame).substr(1));
  Frame += HexDigits[Sum >> 4];
  Frame += HexDigits[Sum & 0x0F];
  Frame += ETX;
  return Frame;
}

// The frame cutter as landed: the same behaviour as TFrameCutter, the frame's end found with
// std::string::find_first_of.
class TFrameCutter {
public:
  // Counts STX and ETX too, leaving 99999 characters between them, the largest five-digit LEN.
  static constexpr std::size_t MaxFrameSize = 100001;

  void Feed(std::string_view Chunk) {
    // Bytes left after the last frame may already hold the next STX; they must be searched before
    // the buffer is cleared below.
    if (!FInFrame) SkipToSTX();
    if (!FInFrame) {
      const std::size_t At = Chunk.find(STX);
      if (At == std::string_view::npos) return;
      Chunk.remove_prefix(At);
      FBuffer.clear();
      FStart = 0;
      FSearch = 1;
      FInFrame = true;
    }
    Compact();
    FBuffer.append(Chunk);
  }

  bool Next(std::string& Frame) {
    static constexpr char Framing[] = {STX, ETX};
    for (;;) {
      if (!FInFrame) SkipToSTX();
      if (!FInFrame) return false;
      const std::size_t End = FBuffer.find_first_of(std::string_view(Framing, 2), FSearch);
      if (End == std::string::npos) {
        // Bytes already searched are not scanned again when the next chunk arrives.
        FSearch = FBuffer.size();
        if (FBuffer.size() - FStart <= MaxFrameSize) return false;
        ++FDroppedFrames;
        FBuffer.clear();
        FStart = FSearch = 0;
        FInFrame = false;
        return false;
      }
      // An STX inside a frame abandons the unfinished one and starts afresh there.
      if (FBuffer[End] == STX) {
        ++FDroppedFrames;
        FStart = End;
        FSearch = End + 1;
        continue;
      }
      const std::size_t Size = End + 1 - FStart;
      const std::size_t Begin = FStart;
      FStart = End + 1;
      FSearch = FStart;
      FInFrame = false;
      if (Size > MaxFrameSize) {
        ++FDroppedFrames;
        continue;
      }
      Frame.assign(FBuffer, Begin, Size);
      return true;
    }
  }

private:
  void SkipToSTX() {
    const std::size_t At = FBuffer.find(STX, FStart);
    if (At == std::string::npos) {
      FBuffer.clear();
      FStart = FSearch = 0;
      return;
    }
    FStart = At;
    FSearch = At + 1;
    FInFrame = true;
  }

  void Compact() {
    // Erases only when the consumed part is at least half the buffer, so no more bytes move than
    // are freed: with FStart 5000, a size of 9000 compacts and 12000 waits.
    if (FStart < 4096 || FStart * 2 < FBuffer.size()) return;
    FBuffer.erase(0, FStart);
    FSearch -= FStart;
    FStart = 0;
  }

  std::string FBuffer;
  std::size_t FStart = 0, FSearch = 0;
  // While true, FBuffer[FStart] is the STX of the open frame and FSearch lies beyond it.
  bool FInFrame = false;
  std::size_t FDroppedFrames = 0;
};

} // namespace tavrel::baseline
