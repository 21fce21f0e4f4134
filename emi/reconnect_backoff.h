// TReconnectBackoff: when a session keeper may open a lost session again, and when it should stop
// trying. No I/O and no clock of its own: the keeper passes the time in, so the policy is tested alone.
//
// Failed attempts in a row decide the pause before the next open: none, no pause; after the first,
// FirstPauseMs, doubled after each further one up to LongestPauseMs. After MaxAttempts of them the
// keeper gives up (0: never). A failed attempt is an open that fails, or a session that the keeper
// opened again and that ends by the SMSC's doing within ShortSessionMs of its login: an SMSC that
// accepts the login and drops the link at once would otherwise be logged into as fast as the link
// allows, which gets operator accounts locked. A session that lasts ShortSessionMs clears the count.
// The first session after the host's own open is not an attempt: its loss is opened again at once.
//
// Not thread-safe: each keeper keeps its own on the thread that opens its sessions.
#pragma once

#include <cstdint>
#include <string>

#include "platform/tick.h"

namespace tavrel {

// A session shorter than this, from its login to the loss of its link, counts as a failed attempt.
constexpr std::uint32_t kShortSessionMs = 60000;

struct TReconnectPacing {
  std::uint32_t FirstPauseMs = 1000;    // after the first failed attempt
  std::uint32_t LongestPauseMs = 60000; // the pause doubles up to this
  int MaxAttempts = 0;                  // failed attempts in a row before giving up; 0: never
  std::uint32_t ShortSessionMs = kShortSessionMs;
};

// "the SMSC ended the session 0.3 s after its login": why a short session counted as a failure.
std::string ShortSessionText(std::uint32_t SessionMs);

class TReconnectBackoff {
public:
  explicit TReconnectBackoff(const TReconnectPacing& Pacing = {}) : FPacing(Pacing) {}

  const TReconnectPacing& Pacing() const { return FPacing; }
  // Takes effect from the next pause on; the count stays.
  void SetPacing(const TReconnectPacing& Pacing) { FPacing = Pacing; }

  // The host opened or closed the session itself: nothing before counts.
  void Reset();
  // A session is open since Now: one the keeper opened again (Reopened) or the host's own.
  void Opened(TTick Now, bool Reopened);
  // An open by the keeper failed at Now.
  void OpenFailed(TTick Now);
  // The open session ended at Now: ByPeer, the SMSC closed the link or stopped answering; otherwise
  // the keeper closed it for its own reasons (a refused submission's retry), which is no failure.
  // True when the end counts as a failed attempt. Without an open session it does nothing.
  bool Ended(TTick Now, bool ByPeer);

  int Failures() const { return FFailures; }
  bool GaveUp() const { return FPacing.MaxAttempts > 0 && FFailures >= FPacing.MaxAttempts; }
  // The pause the failures so far call for, counted from the last of them.
  std::uint32_t PauseMs() const;
  // What is left of it at Now; 0 when the next open may go.
  std::uint32_t RemainingMs(TTick Now) const;
  // From the login to the end of the last session that ended.
  std::uint32_t LastSessionMs() const { return FLastSessionMs; }

private:
  void Fail(TTick Now);

  TReconnectPacing FPacing;
  int FFailures = 0;
  TTick FFailedAt = 0;         // the last failure; meaningful while FFailures > 0
  bool FInSession = false;
  bool FReopened = false;      // the open session is the keeper's
  TTick FOpenedAt = 0;         // the open session's login
  std::uint32_t FLastSessionMs = 0;
};

} // namespace tavrel
