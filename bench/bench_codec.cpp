// Throughput of the EMI codec's hot paths, each next to a plain baseline measured in the same run, so
// that the ratio still means something on a noisy machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "emi/hex.h"
#include "emi/delivery_items.h"
#include "emi/delivery_reassembly.h"
#include "emi/format.h"
#include "emi/frame_reader.h"
#include "emi/text/incoming_text.h"
#include "emi/text/submit_text.h"
#include "codec_baseline.h"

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

// The build routine as it was before the word-at-a-time checksum.
void BM_BuildFrame_BaselineLanded(benchmark::State& State) {
  std::size_t Bytes = 0;
  for (auto _ : State) {
    std::string Frame = baseline::BuildFrame(51, 0, 0, SubmitData);
    Bytes += Frame.size();
    benchmark::DoNotOptimize(Frame);
  }
  if (baseline::BuildFrame(51, 0, 0, SubmitData) != BuildFrame(51, 0, 0, SubmitData))
    State.SkipWithError("the baseline builds a different frame");
  State.SetBytesProcessed(static_cast<std::int64_t>(Bytes));
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_BuildFrame_BaselineLanded);

// ---- Receive: cut + validate + parse ---------------------------------------------------------------

// A long received stream as an EMI link carries it (frames recorded from a gateway and an SMSC):
// submissions (op 51, six kinds), their acknowledgements, deliveries (52) and notifications (53)
// with their acknowledgements. Each side of a link reads half of these; the cutter does not care.
struct TStream {
  std::string Bytes;
  std::size_t Frames = 0;
};

TStream MakeStream() {
  const char* const Submissions[] = {
      "01/00129/O/51/4915199999999/0BCDFC14FD8603/////////////////3//48656C6C6F20776F726C6420002074657374201B28781B29////////5039/////27",
      "02/00108/O/51/4915199999999/4915100000001/////////////////3//6E756D657269632073656E646572////////1139/////2A",
      "03/00124/O/51/4915199999999/0BCDFC14FD8603/////////////////4/0128/041F04400438043204350442002020AC////1////5039//020108///8D",
      "04/00095/O/51/4915188888888/4477//1//7/////////////3//706C65617365207265706F7274/////////////8B",
      "07/00107/O/51/4915199999999/0BCDFC14FD8603///////////1512260245//////3//666C617368////////5039//020110///35",
      "08/00112/O/51/4915199999999/0BCDFC14FD8603/////////1/1512260150//0065/////3//7069642074657374////////5039/////2E",
  };
  const char* const Others[] = {
      "01/00046/R/51/A//4915199999999:151226014550/03",
      "00/00095/O/52/1234/4915112345678/////////////151226014537////3//68656C6C6F204D4F/////////////84",
      "00/00020/R/52/A///95",
      "01/00283/O/53/4477/4915188888888/////////////151226015339/0/000/151226015340/3//4D65737361676520666F7220343931353138383838383838382C2077697468206964656E74696669636174696F6E2031353132323630313533333920686173206265656E2064656C697665726564206F6E20313531323236303135333430/////////////35",
      "01/00020/R/53/A///97",
  };
  TStream S;
  for (int I = 0; S.Bytes.size() < (1u << 20); ++I) {
    S.Bytes += STX + std::string(Submissions[I % 6]) + ETX;
    for (const char* Text : Others) S.Bytes += STX + std::string(Text) + ETX;
    S.Frames += 6;
  }
  return S;
}

const TStream Stream = MakeStream();

// How each codec reads a frame. Body and Data are the caller's, kept from frame to frame.
struct TCurrentCodec {
  static TFrameVerdict Validate(std::string_view Frame, std::string& Body) { return ValidateFrame(Frame, Body); }
  static void Parse(std::string_view Body, std::uint8_t& OT, std::uint8_t& TRN, bool& Result, std::string& Data) {
    ParseFrame(Body, OT, TRN, Result, Data);
  }
};

struct TLandedCodec {
  static TFrameVerdict Validate(std::string_view Frame, std::string& Body) {
    return baseline::ValidateFrame(Frame, Body);
  }
  static void Parse(std::string_view Body, std::uint8_t& OT, std::uint8_t& TRN, bool& Result, std::string& Data) {
    baseline::ParseFrame(Body, OT, TRN, Result, Data);
  }
};

// What a frame contributes to the check sum of a run: every field the receive path reads.
template <class TCodec>
std::size_t Consume(const std::string& Frame, std::string& Body, std::string& Data) {
  if (TCodec::Validate(Frame, Body) != TFrameVerdict::Ok) return 0;
  std::uint8_t OT, TRN;
  bool Result;
  TCodec::Parse(Body, OT, TRN, Result, Data);
  return Data.size() + Body.size() * 3 + OT * 5 + TRN * 7 + (Result ? 11 : 0);
}

// The stream read once, whole, by the landed codec: what every run must read.
std::size_t ExpectedSink() {
  static const std::size_t Expected = [] {
    baseline::TFrameCutter Cutter;
    std::string Frame, Body, Data;
    std::size_t Sink = 0;
    Cutter.Feed(Stream.Bytes);
    while (Cutter.Next(Frame)) Sink += Consume<TLandedCodec>(Frame, Body, Data);
    return Sink;
  }();
  return Expected;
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

// Reads the whole stream in chunks of State.range(0) bytes through TCutter, validating and parsing
// every frame with TCodec; fails when a frame is lost or read differently from the landed codec.
template <class TCutter, class TCodec = TCurrentCodec>
void CutValidateParse(benchmark::State& State) {
  const std::size_t ChunkSize = static_cast<std::size_t>(State.range(0));
  std::size_t Frames = 0;
  std::size_t Sink = 0;
  for (auto _ : State) {
    TCutter Cutter;
    std::string Frame, Body, Data;
    Sink = 0;
    for (std::size_t At = 0; At < Stream.Bytes.size(); At += ChunkSize) {
      Cutter.Feed(std::string_view(Stream.Bytes).substr(At, ChunkSize));
      while (Cutter.Next(Frame)) {
        Sink += Consume<TCodec>(Frame, Body, Data);
        ++Frames;
      }
    }
    benchmark::DoNotOptimize(Sink);
  }
  if (Frames != Stream.Frames * State.iterations()) State.SkipWithError("frames lost");
  if (Sink != ExpectedSink()) State.SkipWithError("frames read differently");
  State.SetBytesProcessed(static_cast<std::int64_t>(Stream.Bytes.size() * State.iterations()));
  State.SetItemsProcessed(static_cast<std::int64_t>(Frames));
}

void BM_Receive(benchmark::State& State) { CutValidateParse<TFrameCutter>(State); }
void BM_Receive_BaselineLanded(benchmark::State& State) {
  CutValidateParse<baseline::TFrameCutter, TLandedCodec>(State);
}
void BM_Receive_BaselineEraseFront(benchmark::State& State) { CutValidateParse<TEraseFrontCutter>(State); }
void BM_Receive_BaselinePerByte(benchmark::State& State) { CutValidateParse<TPerByteCutter>(State); }
// Chunk sizes: a TCP segment, a large read, and tiny reads.
BENCHMARK(BM_Receive)->Arg(1460)->Arg(65536)->Arg(7);
BENCHMARK(BM_Receive_BaselineLanded)->Arg(1460)->Arg(65536)->Arg(7);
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

// ---- Text: encode + split, decode ----------------------------------------------------------------
// MB/s of UTF-8 text. The baseline is the plain hexadecimal path that sent a text's octets as they
// were (StrToHex out, HexToStr in), which is what the text layer replaces.

std::string Repeat(const std::string& S, std::size_t N) {
  std::string Out;
  while (Out.size() < N) Out += S;
  return Out;
}
// 300 characters in the GSM alphabet (two parts, escapes included), 150 Cyrillic ones (three UCS2
// parts, 300 octets of UTF-8).
const std::string GsmText = Repeat("Caf\xC3\xA9 [ok] 3 \xE2\x82\xAC, ", 300).substr(0, 300);
const std::string Ucs2Text = Repeat("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ", 300).substr(0, 300);
const std::string* const TextCases[] = {&GsmText, &Ucs2Text};

void BM_TextEncodeSplit(benchmark::State& State) {
  const std::string& Text = *TextCases[State.range(0)];
  TTextOptions Options;
  for (auto _ : State) {
    TSubmitText T = EncodeSubmitText(Text, Options);
    benchmark::DoNotOptimize(T);
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(Text.size() * State.iterations()));
}
BENCHMARK(BM_TextEncodeSplit)->Arg(0)->Arg(1)->ArgName("ucs2");

void BM_TextEncodeSplit_BaselineHex(benchmark::State& State) {
  const std::string& Text = *TextCases[State.range(0)];
  for (auto _ : State) {
    std::string Hex = StrToHex(Text);
    benchmark::DoNotOptimize(Hex);
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(Text.size() * State.iterations()));
}
BENCHMARK(BM_TextEncodeSplit_BaselineHex)->Arg(0)->Arg(1)->ArgName("ucs2");

// One part of each, as a 52 carries it.
struct TDecodeCase {
  std::string MT, Msg, XSer;
  std::size_t Utf8Size;
};
TDecodeCase DecodeCase(const std::string& Text) {
  TTextOptions Options;
  const TSubmitText T = EncodeSubmitText(Text, Options);
  const TSubmitTextPart& P = T.Parts[0];
  return {P.MT, P.Msg, P.XSer, DecodeIncomingText(P.MT, P.Msg, P.XSer).Text.size()};
}
const TDecodeCase DecodeCases[] = {DecodeCase(GsmText), DecodeCase(Ucs2Text)};

void BM_TextDecode(benchmark::State& State) {
  const TDecodeCase& C = DecodeCases[State.range(0)];
  for (auto _ : State) {
    TIncomingText T = DecodeIncomingText(C.MT, C.Msg, C.XSer);
    benchmark::DoNotOptimize(T);
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(C.Utf8Size * State.iterations()));
}
BENCHMARK(BM_TextDecode)->Arg(0)->Arg(1)->ArgName("ucs2");

void BM_TextDecode_BaselineHex(benchmark::State& State) {
  const TDecodeCase& C = DecodeCases[State.range(0)];
  for (auto _ : State) {
    std::string Octets = HexToStr(C.Msg);
    benchmark::DoNotOptimize(Octets);
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(C.Utf8Size * State.iterations()));
}
BENCHMARK(BM_TextDecode_BaselineHex)->Arg(0)->Arg(1)->ArgName("ucs2");

// ---- Long deliveries: parts joined before the host decodes them ----------------------------------
// Messages/s of a three-part UCS2 text received as three 52s: offered to the reassembly and decoded
// once as the joined message, beside the baseline of decoding the three parts as they came (what the
// receive path did before it joined them).

std::vector<std::string> LongDeliveryBodies() {
  TTextOptions Options;
  Options.Reference = 42;
  const TSubmitText T = EncodeSubmitText(Ucs2Text, Options);
  std::vector<std::string> Bodies;
  std::uint8_t TRN = 0;
  for (const auto& P : T.Parts) {
    std::vector<std::string> F(33);
    F[0] = "4477";
    F[1] = "4915112345678";
    F[14] = "151226014537";
    F[18] = P.MT;
    F[19] = P.NB;
    F[20] = P.Msg;
    F[30] = P.XSer;
    Bodies.push_back(FrameBody(52, TRN++, 0, JoinFields(F)));
  }
  return Bodies;
}
const std::vector<std::string> LongBodies = LongDeliveryBodies();

void BM_LongDeliveryJoined(benchmark::State& State) {
  TDeliveryReassembly Reassembly;
  // A set handed over is remembered for the time-out to drop late duplicates; a clock that moves past
  // it each round lets the same reference start a new message every time.
  Reassembly.Restart({1, 1000});
  std::uint64_t Now = 0;
  std::uint8_t OT, TRN;
  bool Result, Duplicate;
  std::string Data;
  for (auto _ : State) {
    Now += 2;
    TDeliveryReassembly::THandOver Out;
    for (const auto& Body : LongBodies) {
      ParseFrame(Body, OT, TRN, Result, Data);
      Reassembly.Offer(Body, TRN, Data, Now, Out, Duplicate);
    }
    ParseFrame(Out.Bodies.at(0), OT, TRN, Result, Data);
    auto Item = DecodeDeliverySM(Data);
    benchmark::DoNotOptimize(Item);
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_LongDeliveryJoined);

void BM_LongDelivery_BaselinePartsApart(benchmark::State& State) {
  std::uint8_t OT, TRN;
  bool Result;
  std::string Data;
  for (auto _ : State) {
    for (const auto& Body : LongBodies) {
      ParseFrame(Body, OT, TRN, Result, Data);
      auto Item = DecodeDeliverySM(Data);
      benchmark::DoNotOptimize(Item);
    }
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_LongDelivery_BaselinePartsApart);

} // namespace
} // namespace tavrel

BENCHMARK_MAIN();
