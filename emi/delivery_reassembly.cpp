#include "emi/delivery_reassembly.h"

#include <string_view>
#include <utility>

#include "emi/hex.h"
#include "emi/format.h"
#include "emi/text/udh.h"
#include "emi/text/xser.h"
#include "platform/exceptions.h"
#include "emi/operation_fields.h"
#include "emi/operations.h"

namespace tavrel {

namespace {

// Data field positions of 52 (as in 51).

std::vector<std::string> SplitFields(std::string_view S) {
  std::vector<std::string> Out;
  std::size_t At = 0;
  for (;;) {
    const std::size_t Slash = S.find('/', At);
    Out.emplace_back(S.substr(At, Slash == std::string_view::npos ? std::string_view::npos : Slash - At));
    if (Slash == std::string_view::npos) return Out;
    At = Slash + 1;
  }
}

bool HexOctets(std::string_view S) {
  if (S.size() % 2 != 0) return false;
  try {
    HexToStr(S);
  } catch (const EConvertError&) {
    return false;
  }
  return true;
}

// The part's place in its set, read from the header in XSer; false for anything that is not a part
// of a message of two or more.
bool PartOf(const std::string& Data, TConcatInfo& Info) {
  const std::string XSer = GetField(Data, op5x::XSer);
  if (XSer.empty()) return false;
  const TXSerText X = ReadXSerText(XSer);
  return !X.Udh.empty() && FindConcat(X.Udh, Info) && Info.Total > 1;
}

// What makes a part the one it is, beyond its place (conversation, reference, position): its message,
// MT, NB, XSer and the SMSC's time stamp, which the SMSC sends again unchanged with the part. Not the
// TRN, which a repeat need not share. FNV-1a, 64 bits: two different parts in one set meet with no
// real chance.
std::uint64_t PartContent(const std::string& Data) {
  std::uint64_t H = 14695981039346656037ull;
  for (const int Field : {op5x::Msg, op5x::MT, op5x::NB, op5x::XSer, op5x::SCTS}) {
    for (const char Ch : GetField(Data, Field)) H = (H ^ static_cast<unsigned char>(Ch)) * 1099511628211ull;
    H = (H ^ '/') * 1099511628211ull;  // no field holds one: the fields stay apart
  }
  return H;
}

} // namespace

std::optional<std::string> JoinDeliveryParts(const std::vector<std::string>& PartData) {
  if (PartData.empty()) return std::nullopt;
  std::vector<std::string> F = SplitFields(PartData.front());
  if (F.size() <= op5x::XSer) return std::nullopt;
  const TXSerText First = ReadXSerText(F[op5x::XSer]);
  std::string Msg;
  for (const auto& Data : PartData) {
    const TXSerText X = ReadXSerText(GetField(Data, op5x::XSer));
    if (!X.Valid || GetField(Data, op5x::MT) != F[op5x::MT] || X.HasDcs != First.HasDcs || X.Dcs != First.Dcs)
      return std::nullopt;
    const std::string Part = GetField(Data, op5x::Msg);
    if (!HexOctets(Part)) return std::nullopt;
    Msg += Part;
  }
  F[op5x::Msg] = std::move(Msg);
  // NB: the number of bits of TMsg.
  if (F[op5x::MT] == "4") F[op5x::NB] = std::to_string(F[op5x::Msg].size() * 4);
  std::vector<TXSerItem> Items, Kept;
  if (!ParseXSer(F[op5x::XSer], Items)) return std::nullopt;
  for (auto& Item : Items) {
    if (Item.Type == XSerUdh) {
      Item.Data = UdhWithoutConcat(Item.Data);
      if (Item.Data.empty()) continue;
    }
    Kept.push_back(std::move(Item));
  }
  F[op5x::XSer] = BuildXSer(Kept);
  return JoinFields(F);
}

void TDeliveryReassembly::Restart(TReassemblyLimits Limits) {
  FLimits = Limits;
  FOpen.clear();
  FByAge.clear();
  FDone.clear();
  FDoneByKey.clear();
  FHeldBytes = 0;
  FDoneBytes = 0;
}

std::optional<std::uint64_t> TDeliveryReassembly::NextDeadlineMs() const {
  if (FByAge.empty()) return std::nullopt;
  return FOpen.at(FByAge.begin()->second).StartMs + FLimits.TimeoutMs;
}

bool TDeliveryReassembly::Offer(const std::string& Body, std::uint8_t TRN, const std::string& Data,
                                std::uint64_t NowMs, THandOver& Out, bool& Duplicate) {
  Duplicate = false;
  TConcatInfo C;
  if (!PartOf(Data, C)) return false;
  // The conversation: recipient, sender and the sender's type (a name and a number may look alike).
  std::string Conversation = GetField(Data, op5x::AdC);
  Conversation += '/';
  Conversation += GetField(Data, op5x::OAdC);
  Conversation += '/';
  Conversation += GetField(Data, op5x::OTOA);
  const TSetKey Key{std::move(Conversation), C.Reference, C.Reference16, C.Total};
  const std::uint64_t Content = PartContent(Data);

  ForgetDone(NowMs);
  if (Remembered(Key, C.Sequence, Content)) {
    Duplicate = true;
    return true;
  }
  auto It = FOpen.find(Key);
  if (It != FOpen.end()) {
    const auto& Slot = It->second.Parts[C.Sequence - 1];
    if (Slot && Slot->Content == Content) {
      Duplicate = true;
      return true;
    }
    if (Slot) {
      // Another message under the reference: this set will get no more parts.
      HandOver(It, NowMs, true, Out);
      ++Out.ReusedSets;
      It = FOpen.end();
    }
  }
  if (It == FOpen.end()) {
    TOpen O;
    O.Parts.resize(C.Total);
    O.StartMs = NowMs;
    O.Order = FNextOrder++;
    FByAge.emplace(O.Order, Key);
    It = FOpen.emplace(Key, std::move(O)).first;
  }
  TOpen& O = It->second;
  O.Parts[C.Sequence - 1] = TPart{TRN, Body, Content};
  FHeldBytes += Body.size();
  if (++O.Received == C.Total) HandOver(It, NowMs, true, Out);
  while (FOpen.size() > FLimits.MaxOpenSets) HandOverOldest(NowMs, Out);
  while (FHeldBytes > MaxHeldBytes && !FOpen.empty()) HandOverOldest(NowMs, Out);
  return true;
}

TDeliveryReassembly::THandOver TDeliveryReassembly::Expire(std::uint64_t NowMs) {
  ForgetDone(NowMs);
  THandOver Out;
  while (!FByAge.empty()) {
    auto It = FOpen.find(FByAge.begin()->second);
    if (NowMs < It->second.StartMs || NowMs - It->second.StartMs < FLimits.TimeoutMs) break;
    HandOver(It, NowMs, true, Out);
  }
  return Out;
}

TDeliveryReassembly::THandOver TDeliveryReassembly::Flush() {
  THandOver Out;
  while (!FByAge.empty()) HandOver(FOpen.find(FByAge.begin()->second), 0, false, Out);
  FDone.clear();
  FDoneByKey.clear();
  FDoneBytes = 0;
  return Out;
}

bool TDeliveryReassembly::Remembered(const TSetKey& Key, std::uint8_t Sequence, std::uint64_t Content) const {
  for (auto [It, End] = FDoneByKey.equal_range(Key); It != End; ++It)
    for (const TSeen& P : FDone.at(It->second).Parts)
      if (P.Sequence == Sequence && P.Content == Content) return true;
  return false;
}

void TDeliveryReassembly::HandOverOldest(std::uint64_t NowMs, THandOver& Out) {
  if (!FByAge.empty()) HandOver(FOpen.find(FByAge.begin()->second), NowMs, true, Out);
}

void TDeliveryReassembly::HandOver(TOpenIt It, std::uint64_t NowMs, bool Remember, THandOver& Out) {
  TOpen& O = It->second;
  const bool Complete = O.Received == O.Parts.size();
  std::vector<TPart> Parts;
  TDone D;
  for (std::size_t I = 0; I < O.Parts.size(); ++I) {
    if (!O.Parts[I]) continue;
    FHeldBytes -= O.Parts[I]->Body.size();
    D.Parts.push_back({static_cast<std::uint8_t>(I + 1), O.Parts[I]->Content});
    Parts.push_back(std::move(*O.Parts[I]));
  }
  FByAge.erase(O.Order);
  if (Remember) {
    D.Key = It->first;
    D.AtMs = NowMs;
    D.Bytes = sizeof(TDone) + std::get<0>(D.Key).size() + D.Parts.size() * sizeof(TSeen);
    FDoneBytes += D.Bytes;
    const std::uint64_t Order = FNextOrder++;
    FDoneByKey.emplace(D.Key, Order);
    FDone.emplace(Order, std::move(D));
    while (FDone.size() > FLimits.MaxOpenSets || FDoneBytes > MaxRememberedBytes) ForgetOldestDone();
  }
  FOpen.erase(It);

  if (Complete) {
    std::vector<std::string> Data;
    Data.reserve(Parts.size());
    for (const auto& P : Parts) Data.push_back(DataString(P.Body));
    if (auto Joined = JoinDeliveryParts(Data)) {
      // The body as a received frame has it: the data string ends with the "/" FrameBody writes.
      std::string_view J = *Joined;
      if (!J.empty() && J.back() == '/') J.remove_suffix(1);
      Out.Bodies.push_back(FrameBody(kOpDeliver, Parts.front().TRN, 0, J));
      return;
    }
  } else {
    ++Out.IncompleteSets;
    Out.IncompleteParts += Parts.size();
  }
  for (auto& P : Parts) Out.Bodies.push_back(std::move(P.Body));
}

void TDeliveryReassembly::ForgetOldestDone() {
  auto Oldest = FDone.begin();
  for (auto [It, End] = FDoneByKey.equal_range(Oldest->second.Key); It != End; ++It)
    if (It->second == Oldest->first) {
      FDoneByKey.erase(It);
      break;
    }
  FDoneBytes -= Oldest->second.Bytes;
  FDone.erase(Oldest);
}

void TDeliveryReassembly::ForgetDone(std::uint64_t NowMs) {
  // Handed over in order of time, so the oldest come first.
  while (!FDone.empty()) {
    const std::uint64_t AtMs = FDone.begin()->second.AtMs;
    if (NowMs < AtMs || NowMs - AtMs < FLimits.TimeoutMs) break;
    ForgetOldestDone();
  }
}

} // namespace tavrel
