// TRateController: learns the submission rate an SMSC account allows from its answers, for
// `--rate auto`. An operator limits an account to N submissions per second and refuses the excess
// with a throttling NAK (04 for most); the limit is in the contract, rarely known to the sender.
//
//  - Before the first throttling refusal it starts at Start and climbs fast: each accepted answer
//    adds StartGain/s, so the rate grows by StartGain times what is accepted per second (it
//    e-folds every 1/StartGain seconds while every write is accepted).
//  - A throttling refusal lowers the rate to Decrease times the lower of the rate and the
//    accepted answers of the last second (what the account let through when it began refusing is
//    the best reading of its limit; none at all reads as the floor), never below Floor. That reading is the rate that throttled.
//    A refusal counts once per overrun: one for a write made before the last decrease was, or
//    within MinDecreaseGap of it, is one more answer of the same overrun (the answers already on
//    their way, and an account that counts over a second keeps refusing for the rest of it).
//  - Then it climbs additively, for each second without a throttling refusal: at RecoverShare of
//    the rate that throttled per second up to Settle times it, then at ProbeShare per second
//    beyond, so that it stays just under the limit and finds a raised one slowly.
//  - Once the rate passes the rate that throttled by StaleShare without a refusal, the account's
//    limit has been raised: it climbs fast again, as at the start, until the next refusal.
//  - It never climbs above Ceiling, nor above InUseFactor times the answers accepted in the last
//    second (per second, over the time since the start while that is shorter): a rate the sender
//    does not use (its window or its input holds it back) proves nothing.
//
// A pure engine: every call takes the time, so a test drives it through any scenario without a
// clock. Not synchronised: the caller's lock guards it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>

namespace tavrel {

struct TRateControllerOptions {
  double Start = 10;           // per second, the first rate
  double Floor = 1;            // per second, never less
  double Ceiling = 10000;      // per second, never more
  double StartGain = 4;        // before the first throttling refusal: rate added per accepted answer
  double InUseFactor = 4;      // never above this many times the answers accepted in the last second
  double Decrease = 0.95;      // a throttling refusal multiplies the rate that throttled by this
  double Settle = 0.98;        // share of the rate that throttled climbed back to quickly
  double RecoverShare = 0.10;  // of the rate that throttled, per second, up to Settle times it
  double ProbeShare = 0.005;   // of the rate that throttled, per second, beyond that
  double StaleShare = 0.05;    // this far past the rate that throttled: climb fast again
  std::chrono::milliseconds MinDecreaseGap{1000};  // between two decreases at least
};

class TRateController {
public:
  using TClock = std::chrono::steady_clock;
  using TTime = TClock::time_point;

  TRateController(const TRateControllerOptions& Options, TTime Now);

  // An accepted answer (ACK) came at Now.
  void Accepted(TTime Now);
  // A throttling refusal came at Now, RoundTrip after the write it answers. True when it lowered
  // the rate (the first of its overrun).
  bool Throttled(TTime Now, TClock::duration RoundTrip);
  // The rate writes may go at from Now on (the climb since the last answer included).
  double Rate(TTime Now);

  double Current() const { return FRate; }  // as of the last call
  bool AtFloor() const { return FRate <= FOptions.Floor; }
  // The rate that throttled last (0: none yet), and the rate the controller settles at: just under
  // it, or, without any throttling refusal, the rate reached.
  double LastThrottledAt() const { return FPeak; }
  double Settled() const { return FClimbing ? FRate : std::min(FRate, FPeak * FOptions.Settle); }
  long Decreases() const { return FDecreases; }
  long ThrottlingRefusals() const { return FRefusals; }
  const TRateControllerOptions& Options() const { return FOptions; }

private:
  void Climb(TTime Now);                 // the additive climb from FLastClimb to Now
  double AcceptedInLastSecond(TTime Now);
  double Clamp(double Rate) const;
  double InUseCap(TTime Now);

  TRateControllerOptions FOptions;
  TTime FStarted;
  double FRate;
  double FPeak = 0;             // the rate that throttled last; 0: before the first refusal
  bool FClimbing = true;        // growing with each accepted answer: no refusal yet, or a stale one
  TTime FLastClimb;             // the climb is counted up to here
  TTime FLastRefusal{};         // the latest throttling refusal, counted or not
  TTime FLastDecrease{};
  bool FDecreased = false;
  long FDecreases = 0;
  long FRefusals = 0;
  std::deque<TTime> FAccepted;  // times of the accepted answers of the last second
};

} // namespace tavrel
