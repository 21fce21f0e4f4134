// Faults that act on submissions one by one, for tests of clients that keep many submissions
// outstanding: a throttling NAK for a share of them, no answer at all for the next few to a
// recipient, and answers written in reverse order. Thread-safe; every member may be called from any
// thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/smsc_sim/sim_account.h"

namespace tavrel {

// How the simulator answers every submission to one recipient: late (AnswerLateMs after the
// submission), naming another recipient in its ACK, or a second time DuplicateAfterMs after the first.
struct TSimRecipientFault {
  std::uint32_t AnswerLateMs = 0;
  bool ForeignAdC = false;
  std::uint32_t DuplicateAfterMs = 0;  // 0: answered once
};

// What the simulator decided for one submission it received, in the order received.
struct TSimDecision {
  std::string Recipient;        // AdC as on the wire
  int TRN = -1;
  bool Answered = false;        // false: no answer at all (silent, dropped)
  int NakCode = -1;             // -1: ACK; else the NAK code
  std::uint32_t LateMs = 0;     // the answer left this late
  bool ForeignAdC = false;      // the ACK named another recipient
  bool Duplicate = false;       // the answer was written twice
  int NotifyStatus = -1;        // the Dst of the notification (53) it was given; -1: none
  bool NotLoggedIn = false;     // refused with NAK 07: the connection had not logged in
  // The account's limits: the account it was counted for (the login's user, or the client's IP
  // address without a login), the limit that refused it (None: none did; Rate and Window refusals
  // get NAK 04, or no answer for a silent window), and when the rate was checked (steady clock, ms;
  // only differences mean anything; 0 when refused before, by the window).
  std::string Account;
  TSimLimit Limit = TSimLimit::None;
  std::int64_t AtMs = 0;
};

class TSimSubmitFaults {
public:
  enum class TVerdict { Answer, Drop, Throttle };

  // Every Nth submission (counted over all clients) is refused with NAK Code; 0 turns it off.
  void SetThrottle(int EveryNth, int Code);
  // The next Count submissions to Recipient get no answer; 0 clears.
  void DropNext(const std::string& Recipient, int Count);
  // The answers to the frames of one read are written in reverse order.
  void SetReverse(bool Reverse);
  bool Reverse() const;
  // Faults for every submission to Recipient; a default TSimRecipientFault clears them.
  void SetRecipientFault(const std::string& Recipient, const TSimRecipientFault& Fault);
  TSimRecipientFault RecipientFault(const std::string& Recipient) const;
  void Clear();

  // The record of decisions (kept, like the frame record, to the newest Limit of them).
  void Record(TSimDecision Decision);
  std::vector<TSimDecision> Decisions() const;

  // What to do with a valid submission to Recipient; Code receives the NAK code of Throttle.
  TVerdict Decide(const std::string& Recipient, int& Code);

private:
  mutable std::mutex FLock;  // guards everything below
  int FThrottleEvery = 0;
  int FThrottleCode = 4;
  unsigned long long FCount = 0;
  std::map<std::string, int> FDrops;
  bool FReverse = false;
  std::map<std::string, TSimRecipientFault> FRecipientFaults;
  std::vector<TSimDecision> FDecisions;
  static constexpr std::size_t kDecisionLimit = 100000;
};

} // namespace tavrel
