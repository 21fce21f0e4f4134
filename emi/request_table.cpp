#include "emi/request_table.h"

#include <algorithm>

namespace tavrel {

void TRequestTable::RemoveHolder(THolders& Holders, int Index) {
  // The later holders move up, so that the order of holding stays the order of offering.
  for (int j = Index; j + 1 < kHoldersPerTRN; ++j) Holders[j] = Holders[j + 1];
  Holders[kHoldersPerTRN - 1] = {};
}

bool TRequestTable::Hold(std::uint8_t TRN, std::uint8_t OT, TRequestOwner& Owner) {
  std::lock_guard<std::mutex> guard(FLock);
  auto& holders = FHolders[TRN];
  for (auto& h : holders) {
    if (h.Owner == &Owner && h.OT == OT) return true;
  }
  for (auto& h : holders) {
    if (h.Owner == nullptr) {
      h = {&Owner, OT};
      return true;
    }
  }
  return false;
}

void TRequestTable::Release(std::uint8_t TRN, std::uint8_t OT, TRequestOwner& Owner) {
  std::lock_guard<std::mutex> guard(FLock);
  auto& holders = FHolders[TRN];
  for (int i = 0; i < kHoldersPerTRN; ++i) {
    if (holders[i].Owner == &Owner && holders[i].OT == OT) {
      RemoveHolder(holders, i);
      return;
    }
  }
}

void TRequestTable::Detach(TRequestOwner& Owner) {
  std::unique_lock<std::mutex> lock(FLock);
  for (auto& holders : FHolders) {
    for (int i = kHoldersPerTRN - 1; i >= 0; --i)
      if (holders[i].Owner == &Owner) RemoveHolder(holders, i);
  }
  ++FDetaching;
  FRouted.wait(lock, [&] { return Owner.FRouting == 0; });
  --FDetaching;
}

bool TRequestTable::Route(const TEmiFrame& Frame) {
  if (!Frame.Result || !Frame.Exact) return false;
  std::unique_lock<std::mutex> lock(FLock);
  // The holders at this moment, each kept from detaching until the call ends; one that released
  // the key meanwhile is still asked, and says no.
  std::array<TRequestOwner*, kHoldersPerTRN> owners{};
  int count = 0;
  for (const auto& h : FHolders[Frame.TRN]) {
    if (h.Owner == nullptr || h.OT != Frame.OT) continue;
    owners[count++] = h.Owner;
    ++h.Owner->FRouting;
  }
  if (count == 0) return false;
  lock.unlock();
  int takenBy = -1;
  for (int i = 0; i < count && takenBy < 0; ++i) {
    try {
      if (owners[i]->TakeAnswer(Frame)) takenBy = i;
    } catch (...) {
      // An owner's failure takes nothing: the frame goes on like an unsolicited result.
    }
  }
  if (takenBy >= 0 && owners[takenBy]->FTellAtEndOfRead) {
    // The taker keeps its count until EndBatch, once however many answers of the read it takes.
    TRequestOwner* taker = owners[takenBy];
    const bool inBatch = std::find(FBatch.begin(), FBatch.begin() + FBatchCount, taker) != FBatch.begin() + FBatchCount;
    if (!inBatch && FBatchCount < static_cast<int>(FBatch.size())) {
      FBatch[FBatchCount++] = taker;
      owners[takenBy] = nullptr;
    } else if (!inBatch) {
      taker->RoutingEnded();  // no room to defer (more owners than the table ever has)
    }
  }
  lock.lock();
  bool idle = false;
  for (int i = 0; i < count; ++i)
    if (owners[i] != nullptr) idle = --owners[i]->FRouting == 0 || idle;
  if (idle && FDetaching != 0) FRouted.notify_all();
  return takenBy >= 0;
}

void TRequestTable::EndBatch() {
  if (FBatchCount == 0) return;
  for (int i = 0; i < FBatchCount; ++i) {
    try {
      FBatch[i]->RoutingEnded();
    } catch (...) {
      // Nothing to undo: the answers were taken.
    }
  }
  std::lock_guard<std::mutex> guard(FLock);
  bool idle = false;
  for (int i = 0; i < FBatchCount; ++i) idle = --FBatch[i]->FRouting == 0 || idle;
  FBatchCount = 0;
  if (idle && FDetaching != 0) FRouted.notify_all();
}

} // namespace tavrel
