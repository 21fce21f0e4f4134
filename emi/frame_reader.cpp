#include "emi/frame_reader.h"

#include <cstdint>
#include <cstring>

#include "emi/format.h"
#include "platform/string_list.h"
#include "platform/string_table.h"

namespace tavrel {

namespace {

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

// Field 1 of a body; the header fields never depend on what follows them. They are a few characters
// each, too short for a library search to pay off.
std::string_view LenField(std::string_view Body) {
  std::size_t At = 0;
  while (At < Body.size() && Body[At] != '/') ++At;
  if (At == Body.size()) return {};
  const std::size_t First = ++At;
  while (At < Body.size() && Body[At] != '/') ++At;
  return Body.substr(First, At - First);
}

// The first STX or ETX in [From, To), or To. Two 8-byte words at a time: clearing bit 0 of every
// byte and comparing with STX leaves a zero byte exactly where an STX or an ETX was, and the words
// that hold one are then read byte by byte.
std::size_t FindFraming(const char* P, std::size_t From, std::size_t To) {
  constexpr std::uint64_t Ones = 0x0101010101010101ull;
  constexpr std::uint64_t Highs = Ones * 0x80;
  constexpr std::uint64_t Stxs = Ones * static_cast<unsigned char>(STX);
  static_assert((STX | 1) == ETX, "STX and ETX differ only in bit 0");
  std::size_t At = From;
  for (; At + 16 <= To; At += 16) {
    std::uint64_t W0, W1;
    std::memcpy(&W0, P + At, 8);
    std::memcpy(&W1, P + At + 8, 8);
    const std::uint64_t Z0 = (W0 & ~Ones) ^ Stxs;
    const std::uint64_t Z1 = (W1 & ~Ones) ^ Stxs;
    if ((((Z0 - Ones) & ~Z0) | ((Z1 - Ones) & ~Z1)) & Highs) break;
  }
  for (; At < To; ++At)
    if ((P[At] & ~1) == STX) return At;
  return To;
}

// Junk is dropped at once, but the buffer is only shifted once the consumed front is both large and
// at least half of it, so that moving bytes stays linear in the bytes received.
constexpr std::size_t CompactThreshold = 4096;

} // namespace

const char* FrameVerdictText(TFrameVerdict Verdict) {
  static const std::string BadCheckSum = LoadResString(SEMIBadCheckSum);
  static const std::string BadFormat = LoadResString(SEMIBadFormat);
  static const std::string BadLength = LoadResString(SEMIBadLength);
  switch (Verdict) {
    case TFrameVerdict::BadFormat: return BadFormat.c_str();
    case TFrameVerdict::BadLength: return BadLength.c_str();
    case TFrameVerdict::BadCheckSum: return BadCheckSum.c_str();
    case TFrameVerdict::Ok: break;
  }
  return "";
}

TFrameVerdict ValidateFrame(std::string_view Frame, std::string& Body) {
  if (Frame.size() < 2) return TFrameVerdict::BadFormat;
  const std::string_view Text = Frame.substr(1, Frame.size() - 2);
  if (Text.size() < static_cast<std::size_t>(MinFrameLength)) return TFrameVerdict::BadFormat;

  int Len;
  if (!TryFieldToInt(LenField(Text), Len)) Len = -1;
  if (Len == -1) return TFrameVerdict::BadFormat;
  if (static_cast<std::size_t>(Len) != Text.size() || Len < 0) return TFrameVerdict::BadLength;

  // The received checksum is read as a hexadecimal number, so either letter case is accepted.
  const int Hi = HexValue(Text[Text.size() - 2]);
  const int Lo = HexValue(Text[Text.size() - 1]);
  const std::string_view Stripped = Text.substr(0, Text.size() - 2);
  if (Hi < 0 || Lo < 0 || CheckSum(Stripped) != Hi * 16 + Lo) return TFrameVerdict::BadCheckSum;

  Body.assign(Stripped);
  return TFrameVerdict::Ok;
}

void TFrameCutter::Feed(std::string_view Chunk) {
  if (!FInFrame) SkipToSTX();
  if (!FInFrame) {
    // Nothing pending: only the part of the chunk from its first STX on is worth keeping.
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

bool TFrameCutter::Next(std::string& Frame) {
  for (;;) {
    if (!FInFrame) SkipToSTX();
    if (!FInFrame) return false;
    const std::size_t End = FindFraming(FBuffer.data(), FSearch, FBuffer.size());
    if (End == FBuffer.size()) {
      FSearch = FBuffer.size();
      if (Pending() <= MaxFrameSize) return false;
      // Longer than any valid frame and still no ETX: give it up; what follows is junk up to the
      // next STX.
      Drop(Pending());
      FBuffer.clear();
      FStart = FSearch = 0;
      FInFrame = false;
      return false;
    }
    if (FBuffer[End] == STX) {
      // The frame was cut short (a peer that restarted, a link that broke): start again here.
      Drop(End - FStart);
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
      Drop(Size);
      continue;
    }
    Frame.assign(FBuffer, Begin, Size);
    return true;
  }
}

TFrameCutter::TDropped TFrameCutter::TakeDropped() {
  const TDropped Dropped = FDropped;
  FDropped = {};
  return Dropped;
}

void TFrameCutter::Reset() {
  if (!FInFrame) SkipToSTX();
  if (FInFrame) Drop(Pending());
  FBuffer.clear();
  FStart = FSearch = 0;
  FInFrame = false;
}

void TFrameCutter::Drop(std::size_t Bytes) {
  ++FDropped.Frames;
  FDropped.Bytes += Bytes;
}

void TFrameCutter::SkipToSTX() {
  // Frames usually follow each other directly: the next byte is the STX.
  const std::size_t At = FStart < FBuffer.size() && FBuffer[FStart] == STX ? FStart : FBuffer.find(STX, FStart);
  if (At == std::string::npos) {
    FBuffer.clear();
    FStart = FSearch = 0;
    return;
  }
  FStart = At;
  FSearch = At + 1;
  FInFrame = true;
}

void TFrameCutter::Compact() {
  if (FStart < CompactThreshold || FStart * 2 < FBuffer.size()) return;
  FBuffer.erase(0, FStart);
  FSearch -= FStart;
  FStart = 0;
}

} // namespace tavrel
