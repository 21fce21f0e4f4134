// Result frames claimed on the reader thread before they reach the backlog (the windowed
// submitter's answers).
#include "emi/emi_client.h"

namespace tavrel {

void TEMIClient::SetResultClaimer(TResultClaimer aClaimer) {
  std::lock_guard<std::mutex> guard(FClaimLock);
  FResultClaimer = std::move(aClaimer);
}

bool TEMIClient::ClaimResult(std::uint8_t aOT, std::uint8_t aTRN, const std::string& aData) {
  std::lock_guard<std::mutex> guard(FClaimLock);
  return FResultClaimer && FResultClaimer(aOT, aTRN, aData);
}

} // namespace tavrel
