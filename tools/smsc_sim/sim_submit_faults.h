// Faults that act on submissions one by one, for tests of clients that keep many submissions
// outstanding: a throttling NAK for a share of them, no answer at all for the next few to a
// recipient, and answers written in reverse order. Thread-safe; every member may be called from any
// thread.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace tavrel {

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
  void Clear();

  // What to do with a valid submission to Recipient; Code receives the NAK code of Throttle.
  TVerdict Decide(const std::string& Recipient, int& Code);

private:
  mutable std::mutex FLock;  // guards everything below
  int FThrottleEvery = 0;
  int FThrottleCode = 4;
  unsigned long long FCount = 0;
  std::map<std::string, int> FDrops;
  bool FReverse = false;
};

} // namespace tavrel
