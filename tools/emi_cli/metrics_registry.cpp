/*
 * Counts a run's events in relaxed atomics and turns them into Prometheus text on demand. The
 * Count and Observe members add to the counters; Render first refreshes the gauges through the
 * sampler and works out the recent rate, both under FSampleLock, then reads the counters one by
 * one into a TExposition. The sampler's values are copied into atomics, so the gauges still have
 * something to show once it is removed.
 */
#include "tools/emi_cli/metrics_registry.h"

#include <cstdio>

#include "tools/emi_cli/metrics_exposition.h"

namespace tavrel::cli {

namespace {

// The rate gauge spans this much of the recent past; samples closer together than kRateStep are
// not kept, so that a burst of scrapes cannot grow the list.
constexpr std::chrono::seconds kRateSpan{10};
// With this spacing the list holds at most 41 samples: 40 younger than ten seconds and the older
// one they are measured from.
constexpr std::chrono::milliseconds kRateStep{250};

std::string CodeLabel(int Code) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", Code);
  return text;
}

} // namespace

// A refusal code outside 0 to 99 goes to the extra slot at index kCodes, which keeps the index
// within the array. NoAnswer and Unknown share one counter, as in both cases the message's fate is
// open.
void TRunMetrics::CountResult(TSubmitStatus Status, int ErrorCode) {
  switch (Status) {
    case TSubmitStatus::Accepted: Bump(FAccepted); break;
    case TSubmitStatus::Refused: Bump(FRefused[ErrorCode >= 0 && ErrorCode < kCodes ? ErrorCode : kCodes]); break;
    case TSubmitStatus::NotSent: Bump(FNotSent); break;
    case TSubmitStatus::NoAnswer:
    case TSubmitStatus::Unknown: Bump(FUnknown); break;
  }
}

void TRunMetrics::CountNotification(int Status) { Bump(FNotifications[Status >= 0 && Status <= 2 ? Status : 3]); }

void TRunMetrics::ObserveAnswer(const TWindowedSubmitter::TAnswer& Answer) {
  if (Answer.Throttling) Bump(FThrottled);
  const double seconds = std::chrono::duration<double>(Answer.RoundTrip).count();
  // A round trip of 0.03 s passes 0.005, 0.01 and 0.025 and stops at index 3, the 0.05 bucket; 12
  // s passes all eleven bounds and lands in the last slot. A time equal to a bound stays in that
  // bound's bucket, as the label "le" (less or equal) requires.
  std::size_t bucket = 0;
  while (bucket < kBuckets.size() && seconds > kBuckets[bucket]) ++bucket;
  Bump(FRoundTrips[bucket]);
  // The sum is kept in whole microseconds so that an integer addition is enough; Render divides it
  // back into seconds.
  FRoundTripMicros.fetch_add(
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Answer.RoundTrip).count()),
      kRelaxed);
}

void TRunMetrics::SetSampler(std::function<TGauges()> Sampler) {
  // Render calls the sampler under this same lock, so once this returns no Render is still inside
  // the old one, and what it refers to may be destroyed.
  std::lock_guard<std::mutex> guard(FSampleLock);
  // Its last look stays: the gauges as the run left them.
  if (FSampler && !Sampler) {
    const TGauges g = FSampler();
    FWindowInUse.store(g.WindowInUse, kRelaxed);
    FSessionUp.store(g.SessionUp, kRelaxed);
    FReconnects.store(g.Reconnects, kRelaxed);
  }
  FSampler = std::move(Sampler);
}

void TRunMetrics::SetSessionUp(bool Up) { FSessionUp.store(Up, kRelaxed); }

// Adds up every kind of result, messages not sent included; this is the count behind the rate
// gauge. The counters are read one after another, so a result counted meanwhile may show up in the
// next call instead.
std::uint64_t TRunMetrics::Answered() const {
  std::uint64_t n = FAccepted.load(kRelaxed) + FUnknown.load(kRelaxed) + FNotSent.load(kRelaxed);
  for (const auto& c : FRefused) n += c.load(kRelaxed);
  return n;
}

std::string TRunMetrics::Render() {
  double rate = 0;
  {
    std::lock_guard<std::mutex> guard(FSampleLock);
    if (FSampler) {
      const TGauges g = FSampler();
      FWindowInUse.store(g.WindowInUse, kRelaxed);
      FSessionUp.store(g.SessionUp, kRelaxed);
      FReconnects.store(g.Reconnects, kRelaxed);
    }
    const auto now = TClock::now();
    const std::uint64_t answered = Answered();
    // The first sample is kept whatever the time, so front() below has an element.
    if (FRateSamples.empty() || now - FRateSamples.back().first >= kRateStep) FRateSamples.emplace_back(now, answered);
    // The oldest sample kept is the last one at least kRateSpan old, or the oldest there is.
    while (FRateSamples.size() > 1 && now - FRateSamples[1].first >= kRateSpan) FRateSamples.pop_front();
    // With samples 12, 10.5 and 9 s old, the first is dropped and the span is 10.5 s; 210 results
    // since then give a rate of 20 a second.
    const double span = std::chrono::duration<double>(now - FRateSamples.front().first).count();
    // The first render has a span of zero and reports 0; the half-second minimum also keeps a few
    // early results from showing as a huge rate.
    if (span > 0.5) rate = static_cast<double>(answered - FRateSamples.front().second) / span;
  }

  TExposition e;
  const auto counter = [&e](const char* Name, const char* Help, const std::atomic<std::uint64_t>& Value) {
    e.Family(Name, "counter", Help);
    e.Sample(Name, Value.load(kRelaxed));
  };
  counter("tavrel_messages_read_total", "Input lines taken by the run, messages and bad lines.", FRead);
  counter("tavrel_messages_written_total",
          "Messages handed to the SMSC session and written; a message sent again on a new session counts again.",
          FWritten);
  counter("tavrel_messages_accepted_total", "Messages the SMSC accepted.", FAccepted);
  e.Family("tavrel_messages_refused_total", "counter", "Messages the SMSC refused, by NAK code.");
  for (int code = 0; code <= kCodes; ++code) {
    const std::uint64_t n = FRefused[static_cast<std::size_t>(code)].load(kRelaxed);
    // Codes without a refusal are left out, which spares the text up to 101 lines of zeros.
    if (n > 0) e.Sample("tavrel_messages_refused_total", {{"code", code < kCodes ? CodeLabel(code) : "unreadable"}}, n);
  }
  counter("tavrel_messages_unknown_total",
          "Messages written without an answer: the SMSC may or may not have them.", FUnknown);
  counter("tavrel_messages_not_sent_total", "Messages never written: the run stopped or the session was lost first.",
          FNotSent);
  counter("tavrel_repeats_written_total", "Writes repeated because the SMSC did not answer in time.", FRepeats);
  counter("tavrel_throttling_refusals_total",
          "Refusals that asked to slow down; their messages are paused and sent again.", FThrottled);
  e.Family("tavrel_notifications_total", "counter", "Delivery notifications received, by status.");
  // In the order of the FNotifications slots. The first three are written even at zero, "other"
  // once it has counted something.
  static const char* const kStatuses[] = {"delivered", "buffered", "not_delivered", "other"};
  for (std::size_t i = 0; i < FNotifications.size(); ++i)
    if (i < 3 || FNotifications[i].load(kRelaxed) > 0)
      e.Sample("tavrel_notifications_total", {{"status", kStatuses[i]}}, FNotifications[i].load(kRelaxed));
  e.Family("tavrel_window_in_use", "gauge", "Operations written and not answered yet, or waiting to be written again.");
  e.Sample("tavrel_window_in_use", static_cast<double>(FWindowInUse.load(kRelaxed)));
  e.Family("tavrel_messages_per_second", "gauge", "Messages with a result per second over the last ten seconds.");
  e.Sample("tavrel_messages_per_second", rate);
  e.Family("tavrel_round_trip_seconds", "histogram", "Time from the write of an operation to its answer.");
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i <= kBuckets.size(); ++i) {
    // The slots hold separate counts while the format wants running totals: 2, 3, 0 becomes 2, 5,
    // 5.
    cumulative += FRoundTrips[i].load(kRelaxed);
    e.Sample("tavrel_round_trip_seconds_bucket", {{"le", i < kBuckets.size() ? ExpositionNumber(kBuckets[i]) : "+Inf"}},
             cumulative);
  }
  e.Sample("tavrel_round_trip_seconds_sum", static_cast<double>(FRoundTripMicros.load(kRelaxed)) / 1e6);
  // Taken from the same running total as the "+Inf" bucket, not from a counter of its own, so the
  // two agree even while answers are being counted.
  e.Sample("tavrel_round_trip_seconds_count", cumulative);
  e.Family("tavrel_sessions_up", "gauge", "Sessions with the SMSC up now.");
  e.Sample("tavrel_sessions_up", FSessionUp.load(kRelaxed) ? 1.0 : 0.0);
  e.Family("tavrel_reconnects_total", "counter", "Sessions opened again after a lost link.");
  // The cast chooses the integer overload; a plain int would be ambiguous between it and the
  // double one.
  e.Sample("tavrel_reconnects_total", static_cast<std::uint64_t>(FReconnects.load(kRelaxed)));
  return e.Text();
}

} // namespace tavrel::cli
