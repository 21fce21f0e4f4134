#include "emi/rate_controller.h"

#include <algorithm>

namespace tavrel {

namespace {

double Seconds(std::chrono::steady_clock::duration D) { return std::chrono::duration<double>(D).count(); }

} // namespace

TRateController::TRateController(const TRateControllerOptions& Options, TTime Now)
    : FOptions([&] {
        TRateControllerOptions o = Options;
        o.Floor = std::max(o.Floor, 0.001);
        o.Ceiling = std::max(o.Ceiling, o.Floor);
        o.Decrease = std::clamp(o.Decrease, 0.05, 0.99);
        return o;
      }()),
      FStarted(Now),
      FRate(Clamp(FOptions.Start)),
      FLastClimb(Now) {}

double TRateController::Clamp(double Rate) const { return std::clamp(Rate, FOptions.Floor, FOptions.Ceiling); }

double TRateController::AcceptedInLastSecond(TTime Now) {
  while (!FAccepted.empty() && FAccepted.front() <= Now - std::chrono::seconds(1)) FAccepted.pop_front();
  return static_cast<double>(FAccepted.size());
}

double TRateController::InUseCap(TTime Now) {
  // In the first second the answers so far are less than a second's worth.
  const double span = std::clamp(Seconds(Now - FStarted), 0.25, 1.0);
  return std::max(FOptions.Start, FOptions.InUseFactor * AcceptedInLastSecond(Now) / span);
}

void TRateController::Climb(TTime Now) {
  const TTime from = std::max(FLastClimb, FLastRefusal);
  FLastClimb = std::max(FLastClimb, Now);
  // Before the first refusal the rate grows with the accepted answers (Accepted), not with time.
  if (FClimbing || Now <= from) return;
  const double cap = InUseCap(Now);
  if (FRate >= cap) return;
  double dt = Seconds(Now - from);
  double rate = FRate;
  const double settle = FPeak * FOptions.Settle;
  if (rate < settle) {
    const double slope = std::max(FOptions.RecoverShare * FPeak, 1e-9);
    const double need = (settle - rate) / slope;
    if (dt <= need) {
      rate += slope * dt;
      dt = 0;
    } else {
      rate = settle;
      dt -= need;
    }
  }
  rate += FOptions.ProbeShare * FPeak * dt;
  FRate = Clamp(std::min(rate, cap));
  if (FRate >= FPeak * (1 + FOptions.StaleShare)) FClimbing = true;
}

void TRateController::Accepted(TTime Now) {
  Climb(Now);
  FAccepted.push_back(Now);
  if (!FClimbing) return;
  const double cap = InUseCap(Now);
  if (FRate < cap) FRate = Clamp(std::min(FRate + FOptions.StartGain, cap));
}

bool TRateController::Throttled(TTime Now, TClock::duration RoundTrip) {
  Climb(Now);
  ++FRefusals;
  FLastRefusal = std::max(FLastRefusal, Now);
  // The answers to writes made before the last decrease took hold belong to the overrun it
  // answered already.
  const TTime written = Now - std::max(RoundTrip, TClock::duration::zero());
  if (FDecreased && (written <= FLastDecrease || Now - FLastDecrease < FOptions.MinDecreaseGap)) return false;
  // What the account accepted in the last second is what it allows now; nothing at all (another
  // session of the account may have used it up) leaves the floor, from which the climb starts over.
  const double accepted = AcceptedInLastSecond(Now);
  FPeak = std::max(FOptions.Floor, std::min(FRate, accepted));
  FRate = Clamp(FPeak * FOptions.Decrease);
  FLastDecrease = Now;
  FDecreased = true;
  FClimbing = false;
  ++FDecreases;
  return true;
}

double TRateController::Rate(TTime Now) {
  Climb(Now);
  return FRate;
}

} // namespace tavrel
