// The limits an operator puts on an account, as the simulator enforces them, and the state they need
// that is shared by every session of one account.
//
// An account is the login's user (OAdC of the operation 60) on a connection that has logged in, and
// the client's IP address (without the port) on one that has not (served only without RequireLogin,
// as by an SMSC that knows its clients by address).
//  - Rate: at most Rate submissions accepted per account in any 1000 ms (a sliding window over the
//    times of the accepted ones, over all sessions of the account); one more gets NAK 04. A sliding
//    window and not a token bucket: a full bucket lets a burst of its size through on top of the
//    refill, so up to twice the rate can pass within one second, while an operator's "N per second"
//    is checked over any second; what passes here passes there.
//  - Window: at most Window submissions of one session whose answers have not left yet (held by the
//    answer delay or a delay fault); one more gets NAK 04 or no answer at all (WindowSilent).
//  - Sessions: at most Sessions connections logged in as one user at once; one more login gets NAK 04
//    ("operation not allowed": the credentials are right, the moment is not) and the connection is
//    then closed once the NAK has left. A connection that ends frees its session.
//  - AnswerDelayMs: every answer leaves this long after its request, the answers of one session in
//    the order of their requests.
//
// Thread contract: every member may be called from any thread (the connections' reader threads
// decide, the command thread changes the limits).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tavrel {

struct TSimAccountLimits {
  int Rate = 0;                     // submissions per second per account; 0: no limit
  int Window = 0;                   // unanswered submissions per session; 0: no limit
  bool WindowSilent = false;        // over the window: no answer (else NAK 04)
  int Sessions = 0;                 // sessions logged in at once per user; 0: no limit
  std::uint32_t AnswerDelayMs = 0;  // round trip of every answer; 0: at once
};

// Which limit refused an operation.
enum class TSimLimit { None, Rate, Window, Sessions };
const char* SimLimitName(TSimLimit Limit);  // "rate", "window", "sessions" ("" for None)

// The NAK code of every refusal for a limit: 04, operation not allowed (at this point in time).
constexpr int SimLimitNak = 4;

// What the simulator decided for one login whose password matched, in the order received.
struct TSimLoginDecision {
  std::string User;
  int Connection = 0;
  bool Accepted = false;
  TSimLimit Limit = TSimLimit::None;  // Sessions when refused for the session limit
  int SessionsOpen = 0;               // sessions of the user open when it was decided (before it)
};

class TSimAccounts {
public:
  explicit TSimAccounts(const TSimAccountLimits& Limits) : FLimits(Limits) {}

  void SetLimits(const TSimAccountLimits& Limits);
  TSimAccountLimits Limits() const;

  // A submission of Account, now: true when it is accepted (and counted); false when Rate were
  // accepted in the 1000 ms before. AtMs receives the time it was decided at (steady clock, ms, read
  // under the lock, so that the times of the decisions of all sessions follow their order);
  // InWindow how many were accepted in the 1000 ms before it.
  bool TakeRate(const std::string& Account, std::int64_t& AtMs, int& InWindow);

  // A login of User on Connection whose password matched. True: the connection's session is User's
  // (a connection that logs in again as the same user keeps its session; as another user it moves).
  // False: User has Sessions sessions open already. Recorded either way; Open receives how many
  // sessions User had open before.
  bool OpenSession(const std::string& User, int Connection, int& Open);
  // The connection has ended: its session (if any) is freed. Returns the user ("" when none) and
  // how many sessions that user still has.
  std::string CloseSession(int Connection, int& Remaining);

  std::vector<TSimLoginDecision> LoginDecisions() const;

private:
  mutable std::mutex FLock;  // guards everything below
  TSimAccountLimits FLimits;
  std::map<std::string, std::deque<std::int64_t>> FAccepted;  // per account: times of the accepted, last 1000 ms
  std::map<int, std::string> FSessionOf;                      // connection -> user it logged in as
  std::map<std::string, int> FSessionCount;                   // user -> connections logged in as it
  std::vector<TSimLoginDecision> FLogins;
  static constexpr std::size_t kLoginLimit = 10000;
};

} // namespace tavrel
