#include "emi/request_table.h"

namespace tavrel {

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
    if (holders[i].Owner != &Owner || holders[i].OT != OT) continue;
    // The later holder moves up, so that the order of holding stays the order of offering.
    for (int j = i; j + 1 < kHoldersPerTRN; ++j) holders[j] = holders[j + 1];
    holders[kHoldersPerTRN - 1] = {};
    return;
  }
}

void TRequestTable::Detach(TRequestOwner& Owner) {
  std::unique_lock<std::mutex> lock(FLock);
  for (auto& holders : FHolders) {
    for (int i = 0; i < kHoldersPerTRN;) {
      if (holders[i].Owner != &Owner) {
        ++i;
        continue;
      }
      for (int j = i; j + 1 < kHoldersPerTRN; ++j) holders[j] = holders[j + 1];
      holders[kHoldersPerTRN - 1] = {};
    }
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
  bool taken = false;
  for (int i = 0; i < count && !taken; ++i) {
    try {
      taken = owners[i]->TakeAnswer(Frame);
    } catch (...) {
      // An owner's failure takes nothing: the frame goes on like an unsolicited result.
    }
  }
  lock.lock();
  bool idle = false;
  for (int i = 0; i < count; ++i) idle = --owners[i]->FRouting == 0 || idle;
  if (idle && FDetaching != 0) FRouted.notify_all();
  return taken;
}

} // namespace tavrel
