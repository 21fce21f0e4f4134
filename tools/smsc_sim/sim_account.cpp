/*
 * Decides whether a submission or a login fits its account's limits. TakeRate keeps a queue of
 * accept times per account; OpenSession and CloseSession keep two maps in step, connection to user
 * and user to number of connections. One mutex covers all of it, so a check and the count that
 * follows are a single step.
 */
#include "tools/smsc_sim/sim_account.h"

#include <chrono>

namespace tavrel {

namespace {
constexpr std::int64_t RateSpanMs = 1000;

std::int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
} // namespace

const char* SimLimitName(TSimLimit Limit) {
  switch (Limit) {
    case TSimLimit::Rate: return "rate";
    case TSimLimit::Window: return "window";
    case TSimLimit::Sessions: return "sessions";
    case TSimLimit::None: break;
  }
  return "";
}

void TSimAccounts::SetLimits(const TSimAccountLimits& Limits) {
  std::lock_guard<std::mutex> Guard(FLock);
  FLimits = Limits;
}

TSimAccountLimits TSimAccounts::Limits() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FLimits;
}

bool TSimAccounts::TakeRate(const std::string& Account, std::int64_t& AtMs, int& InWindow) {
  std::lock_guard<std::mutex> Guard(FLock);
  AtMs = SteadyNowMs();
  InWindow = 0;
  // Nothing is recorded without a limit, so submissions accepted meanwhile do not count against a
  // rate set later.
  if (FLimits.Rate <= 0) return true;
  auto& Times = FAccepted[Account];
  // A submission accepted exactly 1000 ms ago no longer counts: the window is (now - 1000, now].
  while (!Times.empty() && Times.front() <= AtMs - RateSpanMs) Times.pop_front();
  InWindow = static_cast<int>(Times.size());
  // Refused submissions are not stored and use up nothing. With Rate 2 and accepts at 0 and 400,
  // one at 999 is refused; at 1000 the first has expired and it passes.
  if (InWindow >= FLimits.Rate) return false;
  Times.push_back(AtMs);
  return true;
}

bool TSimAccounts::OpenSession(const std::string& User, int Connection, int& Open) {
  std::lock_guard<std::mutex> Guard(FLock);
  TSimLoginDecision D;
  D.User = User;
  D.Connection = Connection;
  const auto Count = FSessionCount.find(User);
  Open = D.SessionsOpen = Count == FSessionCount.end() ? 0 : Count->second;
  const auto Held = FSessionOf.find(Connection);
  const bool Same = Held != FSessionOf.end() && Held->second == User;
  if (!Same && FLimits.Sessions > 0 && D.SessionsOpen >= FLimits.Sessions) {
    D.Limit = TSimLimit::Sessions;
  } else {
    D.Accepted = true;
    if (!Same) {
      // A connection that changes user leaves the old one first; a count that reaches 0 is erased,
      // so no entry stays behind for a user without sessions.
      if (Held != FSessionOf.end() && --FSessionCount[Held->second] <= 0) FSessionCount.erase(Held->second);
      FSessionOf[Connection] = User;
      ++FSessionCount[User];
    }
  }
  // At 10000 entries the oldest 5000 go in one step, so the costly shift is rare.
  if (FLogins.size() >= kLoginLimit) FLogins.erase(FLogins.begin(), FLogins.begin() + kLoginLimit / 2);
  FLogins.push_back(D);
  return D.Accepted;
}

std::string TSimAccounts::CloseSession(int Connection, int& Remaining) {
  std::lock_guard<std::mutex> Guard(FLock);
  Remaining = 0;
  const auto It = FSessionOf.find(Connection);
  if (It == FSessionOf.end()) return {};
  std::string User = It->second;
  FSessionOf.erase(It);
  Remaining = --FSessionCount[User];
  if (Remaining <= 0) FSessionCount.erase(User);
  return User;
}

std::vector<TSimLoginDecision> TSimAccounts::LoginDecisions() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FLogins;
}

} // namespace tavrel
