// Joins the parts of concatenated messages, per sender, recipient and reference (8- or 16-bit), in
// any order; a part already held is dropped, also one that comes again shortly after its set was
// handed over. A set is handed over when its last part arrives; an incomplete one after TimeoutMs
// from its first part (Expire), when more than MaxOpenSets are open (the oldest first) and at close
// (Flush): never dropped, never held without bound.
//
// Pure: the caller passes the time (milliseconds on any monotonic clock) and acknowledges each part
// itself when it arrives. Not thread-safe: the owner calls it from one thread or under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "emi/text/udh.h"

namespace tavrel {

struct TReassemblyLimits {
  std::uint64_t TimeoutMs = 5 * 60 * 1000;
  std::size_t MaxOpenSets = 1000;
};

template <class TPart>
class TConcatReassembler {
public:
  struct TSet {
    std::vector<TPart> Parts;  // in sequence order; only those received when !Complete
    bool Complete = false;
  };

  explicit TConcatReassembler(TReassemblyLimits Limits = {}) : FLimits(Limits) {}

  // Key names the conversation (sender and recipient). Returns the sets this part hands over: its own
  // when it completes it, the oldest incomplete ones past the cap. Duplicate (when given) tells
  // whether the part was dropped as one already held.
  std::vector<TSet> Offer(const std::string& Key, const TConcatInfo& C, TPart Part, std::uint64_t NowMs,
                          bool* Duplicate = nullptr) {
    if (Duplicate) *Duplicate = false;
    std::vector<TSet> Out;
    if (C.Total <= 1) {
      TSet S;
      S.Parts.push_back(std::move(Part));
      S.Complete = true;
      Out.push_back(std::move(S));
      return Out;
    }
    ForgetOldDone(NowMs);
    const TSetKey K{Key, C.Reference, C.Reference16, C.Total};
    auto Done = FDone.find(K);
    if (Done != FDone.end()) {
      if (Done->second.Seen[C.Sequence]) {
        if (Duplicate) *Duplicate = true;
        return Out;
      }
      FDone.erase(Done);  // a new message that reuses the reference
    }
    auto It = FOpen.find(K);
    if (It == FOpen.end()) {
      TOpen O;
      O.Parts.resize(C.Total);
      O.StartMs = NowMs;
      O.Order = FNextOrder++;
      It = FOpen.emplace(K, std::move(O)).first;
      FByAge.emplace(It->second.Order, K);
    }
    TOpen& O = It->second;
    auto& Slot = O.Parts[C.Sequence - 1];
    if (Slot) {
      if (Duplicate) *Duplicate = true;
      return Out;
    }
    Slot = std::move(Part);
    if (++O.Received == C.Total) {
      Out.push_back(HandOver(It, NowMs, true));
      return Out;
    }
    while (FOpen.size() > FLimits.MaxOpenSets) Out.push_back(HandOver(FOpen.find(FByAge.begin()->second), NowMs, true));
    return Out;
  }

  // The incomplete sets whose first part came TimeoutMs ago or longer, oldest first.
  std::vector<TSet> Expire(std::uint64_t NowMs) {
    ForgetOldDone(NowMs);
    std::vector<TSet> Out;
    while (!FByAge.empty()) {
      auto It = FOpen.find(FByAge.begin()->second);
      if (NowMs < It->second.StartMs || NowMs - It->second.StartMs < FLimits.TimeoutMs) break;
      Out.push_back(HandOver(It, NowMs, true));
    }
    return Out;
  }

  // Every open set, oldest first (at close).
  std::vector<TSet> Flush() {
    std::vector<TSet> Out;
    while (!FByAge.empty()) Out.push_back(HandOver(FOpen.find(FByAge.begin()->second), 0, false));
    FDone.clear();
    return Out;
  }

  // The oldest open set, handed over incomplete (its owner holds too much); nothing when none is open.
  std::vector<TSet> HandOverOldest(std::uint64_t NowMs) {
    std::vector<TSet> Out;
    if (!FByAge.empty()) Out.push_back(HandOver(FOpen.find(FByAge.begin()->second), NowMs, true));
    return Out;
  }

  std::size_t OpenSets() const { return FOpen.size(); }
  // When the oldest open set times out; nothing when none is open.
  std::optional<std::uint64_t> NextDeadlineMs() const {
    if (FByAge.empty()) return std::nullopt;
    return FOpen.at(FByAge.begin()->second).StartMs + FLimits.TimeoutMs;
  }

private:
  using TSetKey = std::tuple<std::string, std::uint16_t, bool, std::uint8_t>;
  struct TOpen {
    std::vector<std::optional<TPart>> Parts;
    std::uint8_t Received = 0;
    std::uint64_t StartMs = 0;
    std::uint64_t Order = 0;
  };
  // Sets handed over lately, remembered for TimeoutMs so that a part the SMSC sends again (its
  // acknowledgement lost) is not taken for the start of a new message. Bounded like the open sets.
  struct TDone {
    std::vector<bool> Seen;  // by sequence, 0 unused
    std::uint64_t AtMs = 0;
    std::uint64_t Order = 0;
  };

  TSet HandOver(typename std::map<TSetKey, TOpen>::iterator It, std::uint64_t NowMs, bool Remember) {
    TSet S;
    TDone D;
    D.Seen.assign(static_cast<std::size_t>(std::get<3>(It->first)) + 1, false);
    for (std::size_t I = 0; I < It->second.Parts.size(); ++I) {
      if (!It->second.Parts[I]) continue;
      S.Parts.push_back(std::move(*It->second.Parts[I]));
      D.Seen[I + 1] = true;
    }
    S.Complete = It->second.Received == std::get<3>(It->first);
    FByAge.erase(It->second.Order);
    if (Remember) {
      D.AtMs = NowMs;
      D.Order = FNextOrder++;
      FDoneByAge.emplace(D.Order, It->first);
      FDone[It->first] = std::move(D);
      while (FDone.size() > FLimits.MaxOpenSets) DropOldestDone();
    }
    FOpen.erase(It);
    return S;
  }

  void DropOldestDone() {
    auto A = FDoneByAge.begin();
    auto D = FDone.find(A->second);
    if (D != FDone.end() && D->second.Order == A->first) FDone.erase(D);
    FDoneByAge.erase(A);
  }

  void ForgetOldDone(std::uint64_t NowMs) {
    while (!FDoneByAge.empty()) {
      auto A = FDoneByAge.begin();
      auto D = FDone.find(A->second);
      if (D == FDone.end() || D->second.Order != A->first) {
        FDoneByAge.erase(A);
        continue;
      }
      if (NowMs < D->second.AtMs || NowMs - D->second.AtMs < FLimits.TimeoutMs) break;
      DropOldestDone();
    }
  }

  TReassemblyLimits FLimits;
  std::map<TSetKey, TOpen> FOpen;
  std::map<std::uint64_t, TSetKey> FByAge;  // open sets by arrival of their first part
  std::map<TSetKey, TDone> FDone;
  std::map<std::uint64_t, TSetKey> FDoneByAge;
  std::uint64_t FNextOrder = 0;
};

} // namespace tavrel
