// The listener told when the session's link ends (the windowed submitter's).
#include "emi/emi_client.h"

namespace tavrel {

void TEMIClient::SetLinkBrokenListener(std::function<void()> aListener) {
  std::lock_guard<std::mutex> guard(FListenerLock);
  FLinkBrokenListener = std::move(aListener);
}

void TEMIClient::LinkBroken() {
  Log(LogChannelError, "The link to the SMSC was lost");
  std::lock_guard<std::mutex> guard(FListenerLock);
  if (FLinkBrokenListener) FLinkBrokenListener();
}

} // namespace tavrel
