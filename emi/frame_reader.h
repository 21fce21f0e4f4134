// The receive side of the EMI codec: cutting a byte stream into STX..ETX frames and checking each
// frame's length and checksum. No I/O and no locking: one reader thread owns a TFrameCutter.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrel {

enum class TFrameVerdict { Ok, BadFormat, BadLength, BadCheckSum };

// The receive-error text logged for a verdict ("Bad check sum", "Bad received datagram format",
// "Bad received datagram length"); "" for Ok.
const char* FrameVerdictText(TFrameVerdict Verdict);

// Checks one frame, STX and ETX included, in this order: at least 17 characters between STX and ETX
// (else BadFormat); LEN a number (else BadFormat) equal to that count (else BadLength); the two last
// characters hexadecimal, in either case, and equal to the checksum of the rest (else BadCheckSum).
// On Ok, Body receives the text between STX and the checksum (it normally ends with "/"); on any
// other verdict Body is left untouched.
TFrameVerdict ValidateFrame(std::string_view Frame, std::string& Body);

// Received text not yet cut into frames. Everything before the first STX is junk and is dropped as
// soon as it is seen; a frame runs from that STX to the first ETX after it. STX never occurs inside a
// frame, so a second STX before the ETX starts the frame again and the half frame before it is
// dropped; so is a half frame that has grown past MaxFrameSize (the rest of it, up to the next STX,
// is junk). Bytes after the last complete frame wait for the next Feed. What waits stays below
// MaxFrameSize plus the last chunk as long as Next is called until false after every Feed. Not
// thread-safe: owned by the thread that receives.
class TFrameCutter {
public:
  // STX, at most 99,999 characters (LEN has five digits) and ETX.
  static constexpr std::size_t MaxFrameSize = 100001;
  // Half frames given up: how many, and their bytes.
  struct TDropped {
    std::size_t Frames = 0;
    std::size_t Bytes = 0;
  };

  void Feed(std::string_view Chunk);
  // The next whole frame (STX..ETX inclusive) into Frame; false when none is complete yet.
  bool Next(std::string& Frame);
  // Bytes waiting: a partial frame, or received text not yet looked at by Next.
  std::size_t Pending() const { return FBuffer.size() - FStart; }
  // A half frame is waiting for its ETX.
  bool InFrame() const { return FInFrame; }
  // The half frames dropped since the last call.
  TDropped TakeDropped();
  // Forgets everything waiting (a new connection starts); a half frame counts as dropped.
  void Reset();

private:
  void SkipToSTX();
  void Compact();
  void Drop(std::size_t Bytes);

  std::string FBuffer;
  std::size_t FStart = 0;   // first pending byte; when FInFrame, the STX of the frame being cut
  std::size_t FSearch = 0;  // where the search for the frame's ETX resumes
  bool FInFrame = false;    // FStart holds an STX
  TDropped FDropped;        // since the last TakeDropped
};

} // namespace tavrel
