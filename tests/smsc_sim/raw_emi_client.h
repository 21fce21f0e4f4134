// A bare EMI client for testing the SMSC simulator: it writes frames given as literal text and reads
// what comes back byte by byte, with its own framing and checksum code, so that the simulator is
// checked against the wire as written down and not against the codec it is built on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace tavrel::test {

// Generous bound for anything a test waits for.
constexpr std::uint32_t WaitMs = 10000;

// Sum of the bytes modulo 256 as two upper-case hexadecimal digits.
inline std::string TestCheckSum(const std::string& Text) {
  unsigned Sum = 0;
  for (unsigned char C : Text) Sum += C;
  static const char Digits[] = "0123456789ABCDEF";
  return {Digits[(Sum >> 4) & 0xF], Digits[Sum & 0xF]};
}

// The fields of a frame text split at every "/".
inline std::vector<std::string> TestFields(const std::string& Text) {
  std::vector<std::string> Out(1);
  for (char C : Text) {
    if (C == '/') Out.emplace_back();
    else Out.back() += C;
  }
  return Out;
}

// True when the checksum at the end of Text is the sum of everything before it.
inline bool TestCheckSumRight(const std::string& Text) {
  return Text.size() > 2 && Text.substr(Text.size() - 2) == TestCheckSum(Text.substr(0, Text.size() - 2));
}

// A frame text (no STX, ETX) with its LEN and checksum worked out: Data is the data fields, each
// followed by its "/".
inline std::string TestFrame(const std::string& TRN, const std::string& OR, const std::string& OT,
                             const std::string& Data) {
  const std::size_t Size = TRN.size() + 1 + 5 + 1 + OR.size() + 1 + OT.size() + 1 + Data.size() + 2;
  std::string Len = std::to_string(Size);
  Len.insert(0, 5 - Len.size(), '0');
  const std::string Text = TRN + "/" + Len + "/" + OR + "/" + OT + "/" + Data;
  return Text + TestCheckSum(Text);
}

inline bool AllDigits(const std::string& S, std::size_t Count) {
  if (S.size() != Count) return false;
  for (char C : S)
    if (C < '0' || C > '9') return false;
  return true;
}

class TRawClient {
public:
  explicit TRawClient(std::uint16_t Port) : FStream(TSocketStream::Connect("127.0.0.1", Port)) {}

  // Text is what goes between STX and ETX.
  bool Send(const std::string& Text) { return FStream->SendAll("\x02" + Text + "\x03"); }
  bool SendBytes(const std::string& Bytes) { return FStream->SendAll(Bytes); }

  // The next frame's text (between STX and ETX); Before receives the bytes in front of its STX.
  // Nothing when no whole frame came within TimeoutMs or the connection closed.
  std::optional<std::string> Next(std::string* Before = nullptr, std::uint32_t TimeoutMs = WaitMs) {
    for (;;) {
      const auto Stx = FBuffer.find('\x02');
      const auto Etx = Stx == std::string::npos ? std::string::npos : FBuffer.find('\x03', Stx);
      if (Etx != std::string::npos) {
        if (Before) *Before = FBuffer.substr(0, Stx);
        std::string Text = FBuffer.substr(Stx + 1, Etx - Stx - 1);
        FBuffer.erase(0, Etx + 1);
        return Text;
      }
      if (!Fill(TimeoutMs)) return std::nullopt;
    }
  }

  // Exactly these bytes next (for raw sends).
  std::optional<std::string> NextBytes(std::size_t Count, std::uint32_t TimeoutMs = WaitMs) {
    while (FBuffer.size() < Count)
      if (!Fill(TimeoutMs)) return std::nullopt;
    std::string Out = FBuffer.substr(0, Count);
    FBuffer.erase(0, Count);
    return Out;
  }

  // True when the simulator closed the connection within TimeoutMs (data still arriving is skipped).
  bool WaitClosed(std::uint32_t TimeoutMs = WaitMs) {
    char Buf[4096];
    for (;;) {
      const int N = FStream->Receive(Buf, sizeof Buf, TimeoutMs);
      if (N < 0) return true;
      if (N == 0) return false;
    }
  }

  void Close() { FStream->Close(); }

private:
  bool Fill(std::uint32_t TimeoutMs) {
    char Buf[4096];
    const int N = FStream->Receive(Buf, sizeof Buf, TimeoutMs);
    if (N <= 0) return false;
    FBuffer.append(Buf, static_cast<std::size_t>(N));
    return true;
  }

  std::unique_ptr<TSocketStream> FStream;
  std::string FBuffer;
};

} // namespace tavrel::test
