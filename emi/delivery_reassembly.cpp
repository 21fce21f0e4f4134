#include "emi/delivery_reassembly.h"

#include <string_view>
#include <utility>

#include "emi/hex.h"
#include "emi/format.h"
#include "emi/text/udh.h"
#include "emi/text/xser.h"
#include "platform/exceptions.h"
#include "emi/operation_fields.h"

namespace tavrel {

namespace {

constexpr std::uint8_t kOpDeliverSM = 52;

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
  FSets = TSets(Limits);
  FHeldBytes = 0;
}

bool TDeliveryReassembly::Offer(const std::string& Body, std::uint8_t TRN, const std::string& Data,
                                std::uint64_t NowMs, THandOver& Out, bool& Duplicate) {
  Duplicate = false;
  TConcatInfo C;
  if (!PartOf(Data, C)) return false;
  // The conversation: recipient, sender and the sender's type (a name and a number may look alike).
  std::string Key = GetField(Data, op5x::AdC);
  Key += '/';
  Key += GetField(Data, op5x::OAdC);
  Key += '/';
  Key += GetField(Data, op5x::OTOA);
  std::vector<TSets::TSet> Sets = FSets.Offer(Key, C, TPart{TRN, Body}, NowMs, &Duplicate);
  if (!Duplicate) FHeldBytes += Body.size();
  Add(std::move(Sets), Out);
  while (FHeldBytes > MaxHeldBytes && FSets.OpenSets() != 0) Add(FSets.HandOverOldest(NowMs), Out);
  return true;
}

TDeliveryReassembly::THandOver TDeliveryReassembly::Expire(std::uint64_t NowMs) {
  THandOver Out;
  Add(FSets.Expire(NowMs), Out);
  return Out;
}

TDeliveryReassembly::THandOver TDeliveryReassembly::Flush() {
  THandOver Out;
  Add(FSets.Flush(), Out);
  return Out;
}

void TDeliveryReassembly::Add(std::vector<TSets::TSet>&& Sets, THandOver& Out) {
  for (auto& Set : Sets) {
    for (const auto& P : Set.Parts) FHeldBytes -= P.Body.size();
    if (Set.Complete) {
      std::vector<std::string> Data;
      Data.reserve(Set.Parts.size());
      for (const auto& P : Set.Parts) Data.push_back(DataString(P.Body));
      if (auto Joined = JoinDeliveryParts(Data)) {
        // The body as a received frame has it: the data string ends with the "/" FrameBody writes.
        std::string_view D = *Joined;
        if (!D.empty() && D.back() == '/') D.remove_suffix(1);
        Out.Bodies.push_back(FrameBody(kOpDeliverSM, Set.Parts.front().TRN, 0, D));
        continue;
      }
    } else {
      ++Out.IncompleteSets;
      Out.IncompleteParts += Set.Parts.size();
    }
    for (auto& P : Set.Parts) Out.Bodies.push_back(std::move(P.Body));
  }
}

} // namespace tavrel
