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

void TEMIClient::SetLinkBrokenListener(std::function<void()> aListener) {
  std::lock_guard<std::mutex> guard(FClaimLock);
  FLinkBrokenListener = std::move(aListener);
}

void TEMIClient::LinkBroken() {
  Log(LogChannelError, "The link to the SMSC was lost");
  std::lock_guard<std::mutex> guard(FClaimLock);
  if (FLinkBrokenListener) FLinkBrokenListener();
}

} // namespace tavrel
