// The rate controller of --rate auto against a modelled account: a sender writes as fast as a rate
// gate set from the controller lets it (always something to send), an account accepts at most its
// limit in any 1000 ms (a sliding window, as operators count "N per second") and refuses the rest
// with a throttling NAK, every answer comes one round trip after its write. Simulated time in 1 ms
// steps: no sleeping, no clock, the same figures on any machine.
#include "emi/rate_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "emi/rate_gate.h"

namespace tavrel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using TTime = TRateController::TTime;

struct TSecond {
  double Rate = 0;  // the controller's at the end of the second
  long Writes = 0, Accepted = 0, Throttled = 0;
};

struct TModelRun {
  std::vector<TSecond> Seconds;
  long Writes = 0, Accepted = 0, Throttled = 0;
  double ThrottledShare() const { return Writes > 0 ? static_cast<double>(Throttled) / Writes : 0; }
  std::string Curve() const {
    std::string text;
    for (std::size_t i = 0; i < Seconds.size(); ++i)
      text += std::to_string(i) + ": rate " + std::to_string(static_cast<long>(Seconds[i].Rate)) + ", accepted " +
              std::to_string(Seconds[i].Accepted) + ", throttled " + std::to_string(Seconds[i].Throttled) + "\n";
    return text;
  }
};

// Limit(t): the account's limit per second at second t (0: none; below 0: refuses everything).
TModelRun Drive(TRateControllerOptions Options, const std::function<double(double)>& Limit, int Span,
                milliseconds RoundTrip) {
  const TTime start{};  // any origin: the controller only looks at differences
  TRateController controller(Options, start);
  TRateGate gate(controller.Rate(start));
  struct TAnswer {
    TTime At;
    bool Accepted;
  };
  std::deque<TAnswer> answers;  // in flight, in the order written
  std::deque<TTime> window;     // the account's accepted writes of the last 1000 ms
  TModelRun run;
  run.Seconds.resize(static_cast<std::size_t>(Span));
  for (TTime now = start; now < start + seconds(Span); now += milliseconds(1)) {
    TSecond& second = run.Seconds[static_cast<std::size_t>((now - start) / seconds(1))];
    while (!answers.empty() && answers.front().At <= now) {
      if (answers.front().Accepted)
        controller.Accepted(now);
      else
        controller.Throttled(now, RoundTrip);
      answers.pop_front();
    }
    gate.Set(controller.Rate(now));
    while (gate.NextAt() <= now) {
      gate.Take(now);
      while (!window.empty() && window.front() <= now - seconds(1)) window.pop_front();
      const double limit = Limit(std::chrono::duration<double>(now - start).count());
      const bool accepted = limit == 0 || static_cast<double>(window.size()) < limit;
      if (accepted) window.push_back(now);
      answers.push_back({now + RoundTrip, accepted});
      ++second.Writes;
      ++(accepted ? second.Accepted : second.Throttled);
    }
    second.Rate = controller.Current();
  }
  for (const TSecond& s : run.Seconds) {
    run.Writes += s.Writes;
    run.Accepted += s.Accepted;
    run.Throttled += s.Throttled;
  }
  return run;
}

// Each scenario: the account, and from which second on the rate must stay within [Low, High] of the
// limit then in force (converged), and the share of the writes that may be refused at most.
struct TScenario {
  const char* Name;
  std::function<double(double)> Limit;
  double Ceiling;
  int Span;
  int ConvergedFrom;
  double Low, High;  // of the limit (of the ceiling when there is none)
  double MostThrottled;
  double LeastThroughput;  // accepted over the converged seconds, of the limit's worth
};

TEST(RateController, LearnsTheAccountsLimit) {
  const TScenario scenarios[] = {
      {"a limit of 200/s", [](double) { return 200.0; }, 10000, 40, 5, 0.9, 1.05, 0.02, 0.95},
      {"a limit of 50/s", [](double) { return 50.0; }, 10000, 40, 5, 0.9, 1.05, 0.02, 0.95},
      {"a limit of 2,000/s", [](double) { return 2000.0; }, 10000, 40, 8, 0.9, 1.05, 0.02, 0.95},
      // A few per second: one probe past the limit every few seconds is a larger share of few writes.
      {"a limit below the start rate", [](double) { return 4.0; }, 10000, 40, 5, 0.75, 1.3, 0.1, 0.75},
      {"a limit that drops from 200/s to 40/s", [](double t) { return t < 20 ? 200.0 : 40.0; }, 10000, 50, 25, 0.9,
       1.05, 0.08, 0.9},
      {"a limit that rises from 50/s to 100/s", [](double t) { return t < 10 ? 50.0 : 100.0; }, 10000, 40, 25, 0.9,
       1.05, 0.04, 0.9},  // two fast climbs, two overshoots
      {"no limit: up to the ceiling", [](double) { return 0.0; }, 500, 20, 5, 1.0, 1.0, 0.0, 0.0},
  };
  for (const TScenario& s : scenarios) {
    SCOPED_TRACE(s.Name);
    TRateControllerOptions options;
    options.Ceiling = s.Ceiling;
    const TModelRun run = Drive(options, s.Limit, s.Span, milliseconds(20));
    SCOPED_TRACE("per second:\n" + run.Curve());
    EXPECT_LE(run.ThrottledShare(), s.MostThrottled);
    double limitWorth = 0;
    long accepted = 0;
    for (int t = s.ConvergedFrom; t < s.Span; ++t) {
      const double limit = s.Limit(t) > 0 ? s.Limit(t) : s.Ceiling;
      const double rate = run.Seconds[static_cast<std::size_t>(t)].Rate;
      EXPECT_GE(rate, s.Low * limit - 1e-9) << "second " << t;
      EXPECT_LE(rate, s.High * limit + 1e-9) << "second " << t;
      // A second's writes are counted against the limit in force at its start.
      if (t + 1 < s.Span && s.Limit(t) == s.Limit(t + 1)) {
        limitWorth += limit;
        accepted += run.Seconds[static_cast<std::size_t>(t)].Accepted;
      }
    }
    if (s.LeastThroughput > 0) {
      EXPECT_GE(accepted, s.LeastThroughput * limitWorth);
    }
  }
}

TEST(RateController, AnAccountThatRefusesEverythingEndsAtTheFloor) {
  TRateControllerOptions options;
  const TModelRun run = Drive(options, [](double) { return -1.0; }, 60, milliseconds(20));
  SCOPED_TRACE(run.Curve());
  EXPECT_EQ(run.Accepted, 0);
  // Within its probe past the floor from the first second on: what the stop rule counts as the floor.
  for (std::size_t t = 1; t < run.Seconds.size(); ++t)
    EXPECT_LE(run.Seconds[t].Rate, options.Floor * (1 + options.StaleShare)) << "second " << t;
}

// The answers of one overrun arrive together: the writes made before the decrease took hold, and
// whatever comes within a second of it. Only the first of them lowers the rate.
TEST(RateController, ABurstOfRefusalsCountsOnce) {
  const TTime t0{};
  TRateControllerOptions options;
  options.Start = 100;
  TRateController c(options, t0);
  for (int i = 0; i < 100; ++i) c.Accepted(t0 + milliseconds(10 * i));
  const TTime first = t0 + seconds(1);
  const double before = c.Rate(first);
  EXPECT_TRUE(c.Throttled(first, milliseconds(50)));
  const double after = c.Current();
  EXPECT_LT(after, before);
  // Ten more answers of writes made before it, then refusals of later writes within the second.
  for (int i = 1; i <= 10; ++i) EXPECT_FALSE(c.Throttled(first + milliseconds(i), milliseconds(50)));
  EXPECT_FALSE(c.Throttled(first + milliseconds(500), milliseconds(50)));
  EXPECT_GE(c.Current(), after);  // climbing again since the last of them
  EXPECT_EQ(c.Decreases(), 1);
  EXPECT_EQ(c.ThrottlingRefusals(), 12);
  // A refusal of a write made after the decrease, a second on: a new overrun.
  EXPECT_TRUE(c.Throttled(first + milliseconds(1100), milliseconds(50)));
  EXPECT_EQ(c.Decreases(), 2);
}

// A rate set while writes go on holds from the next write: the interval after the last write is
// the new rate's (and the new rate's second, with its slack, holds the last write).
TEST(RateGate, ANewRateHoldsFromTheNextWrite) {
  const TRateGate::TTime t0 = TRateGate::TClock::now();
  TRateGate gate(10);
  gate.Take(t0);
  const auto last = gate.NextAt() - milliseconds(100);
  gate.Set(1);
  EXPECT_EQ(gate.NextAt(), std::max(last + seconds(1), t0 + TRateGate::kWindow));
  EXPECT_DOUBLE_EQ(gate.PerSecond(), 1);
  gate.Set(0);
  EXPECT_FALSE(gate.Limited());
  EXPECT_LE(gate.NextAt(), t0);
}

} // namespace
} // namespace tavrel
