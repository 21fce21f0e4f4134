/*
 * Keeps the per-submission faults behind one lock and tells, submission by submission, whether it
 * is to be answered, dropped or throttled. The setters arm the faults, Decide uses them up as
 * submissions arrive, and the caller looks up RecipientFault and Reverse for itself at later
 * steps. Record stores the outcome the caller reached, apart from the faults, so Clear leaves the
 * decisions and FThrottleCode as they are.
 */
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

void TSimSubmitFaults::SetRecipientFault(const std::string& Recipient, const TSimRecipientFault& Fault) {
  std::lock_guard<std::mutex> Guard(FLock);
  if (Fault.AnswerLateMs == 0 && !Fault.ForeignAdC && Fault.DuplicateAfterMs == 0) FRecipientFaults.erase(Recipient);
  else FRecipientFaults[Recipient] = Fault;
}

TSimRecipientFault TSimSubmitFaults::RecipientFault(const std::string& Recipient) const {
  std::lock_guard<std::mutex> Guard(FLock);
  const auto It = FRecipientFaults.find(Recipient);
  return It == FRecipientFaults.end() ? TSimRecipientFault{} : It->second;
}

void TSimSubmitFaults::Clear() {
  std::lock_guard<std::mutex> Guard(FLock);
  FThrottleEvery = 0;
  FCount = 0;
  FDrops.clear();
  FReverse = false;
  FRecipientFaults.clear();
}

void TSimSubmitFaults::Record(TSimDecision Decision) {
  std::lock_guard<std::mutex> Guard(FLock);
  // At 100000 entries the oldest 50000 go in one erase, so the shift of the vector comes once per
  // 50000 records instead of at each one.
  if (FDecisions.size() >= kDecisionLimit) FDecisions.erase(FDecisions.begin(), FDecisions.begin() + kDecisionLimit / 2);
  FDecisions.push_back(std::move(Decision));
}

std::vector<TSimDecision> TSimSubmitFaults::Decisions() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FDecisions;
}

TSimSubmitFaults::TVerdict TSimSubmitFaults::Decide(const std::string& Recipient, int& Code) {
  std::lock_guard<std::mutex> Guard(FLock);
  // A drop is tested first and returns early, so a dropped submission does not advance FCount.
  // With EveryNth 3 the counted submissions 3, 6 and 9 are throttled.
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
