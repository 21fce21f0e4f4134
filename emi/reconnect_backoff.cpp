/*
 * Counts failed attempts in a row and turns the count into a wait. OpenFailed and Ended add to it
 * through Fail, which also stamps the time; RemainingMs takes the time since that stamp off the
 * pause. Opened must precede Ended, which ignores an end without it.
 */
#include "emi/reconnect_backoff.h"

#include <algorithm>

namespace tavrel {

std::string ShortSessionText(std::uint32_t SessionMs) {
  // Tenths are cut, not rounded: 9990 ms gives "9.9", 10000 gives "10".
  const std::string seconds = SessionMs >= 10000
                                  ? std::to_string(SessionMs / 1000)
                                  : std::to_string(SessionMs / 1000) + "." + std::to_string(SessionMs / 100 % 10);
  return "the SMSC ended the session " + seconds + " s after its login";
}

void TReconnectBackoff::Reset() {
  FFailures = 0;
  FInSession = false;
  FReopened = false;
}

void TReconnectBackoff::Opened(TTick Now, bool Reopened) {
  FInSession = true;
  FReopened = Reopened;
  FOpenedAt = Now;
}

void TReconnectBackoff::OpenFailed(TTick Now) {
  FInSession = false;
  Fail(Now);
}

bool TReconnectBackoff::Ended(TTick Now, bool ByPeer) {
  if (!FInSession) return false;
  FInSession = false;
  FLastSessionMs = TickDiff(Now, FOpenedAt);
  if (FLastSessionMs >= FPacing.ShortSessionMs) {
    FFailures = 0;
    return false;
  }
  if (!ByPeer || !FReopened) return false;
  Fail(Now);
  return true;
}

void TReconnectBackoff::Fail(TTick Now) {
  ++FFailures;
  FFailedAt = Now;
}

std::uint32_t TReconnectBackoff::PauseMs() const {
  if (FFailures == 0 || FPacing.LongestPauseMs == 0) return 0;
  // At least 1, as doubling 0 would never grow.
  std::uint64_t pause = std::clamp<std::uint32_t>(FPacing.FirstPauseMs, 1, FPacing.LongestPauseMs);
  // In 64 bits the doubling cannot wrap. With 1000 and 60000 the seventh failure reaches 64000,
  // cut to 60000 below.
  for (int i = 1; i < FFailures && pause < FPacing.LongestPauseMs; ++i) pause *= 2;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(pause, FPacing.LongestPauseMs));
}

std::uint32_t TReconnectBackoff::RemainingMs(TTick Now) const {
  const std::uint32_t pause = PauseMs();
  const std::uint32_t waited = TickDiff(Now, FFailedAt);
  return waited >= pause ? 0 : pause - waited;
}

} // namespace tavrel
