// Throughput of the EMI codec's hot paths, each next to a plain baseline measured in the same run, so
// that the ratio still means something on a noisy machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "connection/hex.h"
#include "emi/delivery_items.h"
#include "emi/format.h"
#include "emi/frame_reader.h"

namespace tavrel {
namespace {

// ---- Frame build ----------------------------------------------------------------------------------

// A submit's data as the engine builds it: 33 fields, a 40-character text in hexadecimal.
const std::string SubmitData =
    "4915199999999/0BCDFC14FD8603/////////////////3//" + StrToHex("Hello world, this is a benchmark text") +
    "////////5039////";

// The frame the way its format reads: printf for the body and the checksum, then concatenation.
std::string NaiveBuildFrame(int OT, int TRN, int OR, const std::string& Data) {
  std::vector<char> Body(Data.size() + 32);
  const int N = std::snprintf(Body.data(), Body.size(), "%.2d/%.5d/%s/%.2d/%s/", TRN,
                              static_cast<int>(Data.size()) + 17, OR ? "R" : "O", OT, Data.c_str());
  const std::string Text(Body.data(), N);
  char Sum[3];
  std::snprintf(Sum, sizeof Sum, "%.2X", CheckSum(Text));
  return std::string(1, STX) + Text + Sum + std::string(1, ETX);
}

void BM_BuildFrame(benchmark::State& State) {
  std::size_t Bytes = 0;
  for (auto _ : State) {
    std::string Frame = BuildFrame(51, 0, 0, SubmitData);
    Bytes += Frame.size();
    benchmark::DoNotOptimize(Frame);
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(Bytes));
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_BuildFrame);

void BM_BuildFrame_BaselinePrintf(benchmark::State& State) {
  std::size_t Bytes = 0;
  for (auto _ : State) {
    std::string Frame = NaiveBuildFrame(51, 0, 0, SubmitData);
    Bytes += Frame.size();
    benchmark::DoNotOptimize(Frame);
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(Bytes));
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_BuildFrame_BaselinePrintf);

// ---- Receive: cut + validate + parse ---------------------------------------------------------------

// A long received stream: SMSC results, deliveries and notifications, acknowledgements, a little
// line noise between some frames, one frame with a bad checksum.
struct TStream {
  std::string Bytes;
  std::size_t Frames = 0;
};

TStream MakeStream() {
  const std::vector<std::string> Mix = {
      BuildFrame(51, 1, 1, "A//4915199999999:151226014550"),
      BuildFrame(52, 0, 0, "1234/4915112345678/////////////151226014537////3//" + StrToHex("hello MO") +
                               "/////////////"),
      BuildFrame(53, 1, 0, "4477/4915188888888/////////////151226015339/0/000/151226015340/3//" +
                               StrToHex("Message for 4915188888888 has been delivered") + "/////////////"),
      BuildFrame(60, 0, 1, "A/"),
      std::string("\x02" "00/00020/R/52/A///00\x03"),  // bad checksum: rejected, still cut
  };
  TStream S;
  for (int I = 0; S.Bytes.size() < (1u << 20); ++I) {
    S.Bytes += Mix[I % Mix.size()];
    ++S.Frames;
    if (I % 7 == 0) S.Bytes += "\r\n";
  }
  return S;
}

const TStream Stream = MakeStream();

std::size_t Consume(const std::string& Frame, std::string& Body) {
  if (ValidateFrame(Frame, Body) != TFrameVerdict::Ok) return 0;
  std::uint8_t OT, TRN;
  bool Result;
  std::string Data;
  ParseFrame(Body, OT, TRN, Result, Data);
  return Data.size();
}

// The receive buffer the way the algorithm reads: append the chunk, erase everything before the
// STX, take the frame out from the front.
class TEraseFrontCutter {
public:
  void Feed(std::string_view Chunk) { FBuffer.append(Chunk); }
  bool Next(std::string& Frame) {
    const std::size_t Start = FBuffer.find(STX);
    if (Start == std::string::npos) return false;
    FBuffer.erase(0, Start);
    const std::size_t End = FBuffer.find(ETX);
    if (End == std::string::npos) return false;
    Frame = FBuffer.substr(0, End + 1);
    FBuffer.erase(0, End + 1);
    return true;
  }

private:
  std::string FBuffer;
};

// One byte at a time into the frame being assembled.
class TPerByteCutter {
public:
  void Feed(std::string_view Chunk) { FPending.append(Chunk); }
  bool Next(std::string& Frame) {
    while (FAt < FPending.size()) {
      const char C = FPending[FAt++];
      if (!FInFrame && C != STX) continue;
      if (C == STX && !FInFrame) {
        FInFrame = true;
        FFrame.clear();
      }
      FFrame.push_back(C);
      if (C == ETX) {
        FInFrame = false;
        Frame = FFrame;
        return true;
      }
    }
    FPending.clear();
    FAt = 0;
    return false;
  }

private:
  std::string FPending, FFrame;
  std::size_t FAt = 0;
  bool FInFrame = false;
};

template <class TCutter>
void CutValidateParse(benchmark::State& State) {
  const std::size_t ChunkSize = static_cast<std::size_t>(State.range(0));
  std::size_t Frames = 0;
  for (auto _ : State) {
    TCutter Cutter;
    std::string Frame, Body;
    std::size_t Sink = 0;
    for (std::size_t At = 0; At < Stream.Bytes.size(); At += ChunkSize) {
      Cutter.Feed(std::string_view(Stream.Bytes).substr(At, ChunkSize));
      while (Cutter.Next(Frame)) {
        Sink += Consume(Frame, Body);
        ++Frames;
      }
    }
    benchmark::DoNotOptimize(Sink);
  }
  if (Frames != Stream.Frames * State.iterations()) State.SkipWithError("frames lost");
  State.SetBytesProcessed(static_cast<std::int64_t>(Stream.Bytes.size() * State.iterations()));
  State.SetItemsProcessed(static_cast<std::int64_t>(Frames));
}

void BM_Receive(benchmark::State& State) { CutValidateParse<TFrameCutter>(State); }
void BM_Receive_BaselineEraseFront(benchmark::State& State) { CutValidateParse<TEraseFrontCutter>(State); }
void BM_Receive_BaselinePerByte(benchmark::State& State) { CutValidateParse<TPerByteCutter>(State); }
// Chunk sizes: a TCP segment, a large read, and tiny reads.
BENCHMARK(BM_Receive)->Arg(1460)->Arg(65536)->Arg(7);
BENCHMARK(BM_Receive_BaselineEraseFront)->Arg(1460)->Arg(65536)->Arg(7);
BENCHMARK(BM_Receive_BaselinePerByte)->Arg(1460)->Arg(65536)->Arg(7);

// ---- Hexadecimal ---------------------------------------------------------------------------------

std::string Payload() {
  std::string S;
  for (int I = 0; I < 4096; ++I) S += static_cast<char>(I * 31 + 7);
  return S;
}
const std::string Raw = Payload();
const std::string Hex = StrToHex(Raw);

std::string NaiveStrToHex(const std::string& S) {
  std::string Result;
  char Pair[3];
  for (unsigned char C : S) {
    std::snprintf(Pair, sizeof Pair, "%02X", C);
    Result += Pair;
  }
  return Result;
}

std::string NaiveHexToStr(const std::string& S) {
  std::string Result;
  for (std::size_t I = 0; I < S.size(); I += 2)
    Result += static_cast<char>(std::strtol(S.substr(I, 2).c_str(), nullptr, 16));
  return Result;
}

template <std::string (*Convert)(std::string_view), const std::string* Input>
void BM_Hex(benchmark::State& State) {
  for (auto _ : State) {
    std::string Out = Convert(*Input);
    benchmark::DoNotOptimize(Out);
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(Input->size() * State.iterations()));
}

template <std::string (*Convert)(const std::string&), const std::string* Input>
void BM_HexBaseline(benchmark::State& State) {
  for (auto _ : State) {
    std::string Out = Convert(*Input);
    benchmark::DoNotOptimize(Out);
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(Input->size() * State.iterations()));
}

BENCHMARK(BM_Hex<StrToHex, &Raw>)->Name("BM_StrToHex");
BENCHMARK(BM_HexBaseline<NaiveStrToHex, &Raw>)->Name("BM_StrToHex_BaselinePrintf");
BENCHMARK(BM_Hex<HexToStr, &Hex>)->Name("BM_HexToStr");
BENCHMARK(BM_HexBaseline<NaiveHexToStr, &Hex>)->Name("BM_HexToStr_BaselineStrtol");

// ---- Decoding a delivered message ----------------------------------------------------------------

const std::string DeliverData =
    "1234/4915112345678/////////////151226014537////3//68656C6C6F204D4F/////////////";

void BM_DecodeDeliverySM(benchmark::State& State) {
  for (auto _ : State) {
    auto Item = DecodeDeliverySM(DeliverData);
    benchmark::DoNotOptimize(Item);
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(DeliverData.size() * State.iterations()));
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_DecodeDeliverySM);

} // namespace
} // namespace tavrel

BENCHMARK_MAIN();
