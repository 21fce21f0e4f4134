#include "tools/smsc_sim/sim_submit_faults.h"

namespace tavrel {

void TSimSubmitFaults::SetThrottle(int EveryNth, int Code) {
  std::lock_guard<std::mutex> Guard(FLock);
  FThrottleEvery = EveryNth < 0 ? 0 : EveryNth;
  FThrottleCode = Code;
  FCount = 0;
}

void TSimSubmitFaults::DropNext(const std::string& Recipient, int Count) {
  std::lock_guard<std::mutex> Guard(FLock);
  if (Count <= 0) FDrops.erase(Recipient);
  else FDrops[Recipient] = Count;
}

void TSimSubmitFaults::SetReverse(bool Reverse) {
  std::lock_guard<std::mutex> Guard(FLock);
  FReverse = Reverse;
}

bool TSimSubmitFaults::Reverse() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FReverse;
}

void TSimSubmitFaults::Clear() {
  std::lock_guard<std::mutex> Guard(FLock);
  FThrottleEvery = 0;
  FCount = 0;
  FDrops.clear();
  FReverse = false;
}

TSimSubmitFaults::TVerdict TSimSubmitFaults::Decide(const std::string& Recipient, int& Code) {
  std::lock_guard<std::mutex> Guard(FLock);
  if (!FDrops.empty()) {
    const auto It = FDrops.find(Recipient);
    if (It != FDrops.end()) {
      if (--It->second <= 0) FDrops.erase(It);
      return TVerdict::Drop;
    }
  }
  if (FThrottleEvery > 0 && ++FCount % static_cast<unsigned long long>(FThrottleEvery) == 0) {
    Code = FThrottleCode;
    return TVerdict::Throttle;
  }
  return TVerdict::Answer;
}

} // namespace tavrel
