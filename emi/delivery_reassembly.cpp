#include "emi/delivery_reassembly.h"

#include <string_view>
#include <utility>

#include "emi/hex.h"
#include "emi/format.h"
#include "emi/text/udh.h"
#include "emi/text/xser.h"
#include "platform/exceptions.h"

namespace tavrel {

namespace {

constexpr std::uint8_t kOpDeliverSM = 52;

// Data field positions of 52 (as in 51).
enum : std::size_t { fAdC = 0, fOAdC = 1, fMT = 18, fNB = 19, fMsg = 20, fOTOA = 28, fXSer = 30 };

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
  const std::string XSer = GetField(Data, fXSer);
  if (XSer.empty()) return false;
  const TXSerText X = ReadXSerText(XSer);
  return !X.Udh.empty() && FindConcat(X.Udh, Info) && Info.Total > 1;
}

} // namespace

std::optional<std::string> JoinDeliveryParts(const std::vector<std::string>& PartData) {
  if (PartData.empty()) return std::nullopt;
  std::vector<std::string> F = SplitFields(PartData.front());
  if (F.size() <= fXSer) return std::nullopt;
  const TXSerText First = ReadXSerText(F[fXSer]);
  std::string Msg;
  for (const auto& Data : PartData) {
    const TXSerText X = ReadXSerText(GetField(Data, fXSer));
    if (!X.Valid || GetField(Data, fMT) != F[fMT] || X.HasDcs != First.HasDcs || X.Dcs != First.Dcs)
      return std::nullopt;
    const std::string Part = GetField(Data, fMsg);
    if (!HexOctets(Part)) return std::nullopt;
    Msg += Part;
  }
  F[fMsg] = std::move(Msg);
  // NB: the number of bits of TMsg.
  if (F[fMT] == "4") F[fNB] = std::to_string(F[fMsg].size() * 4);
  std::vector<TXSerItem> Items, Kept;
  if (!ParseXSer(F[fXSer], Items)) return std::nullopt;
  for (auto& Item : Items) {
    if (Item.Type == XSerUdh) {
      Item.Data = UdhWithoutConcat(Item.Data);
      if (Item.Data.empty()) continue;
    }
    Kept.push_back(std::move(Item));
  }
  F[fXSer] = BuildXSer(Kept);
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
  std::string Key = GetField(Data, fAdC);
  Key += '/';
  Key += GetField(Data, fOAdC);
  Key += '/';
  Key += GetField(Data, fOTOA);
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
