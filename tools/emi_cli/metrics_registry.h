// What a submit-file run exports for monitoring (--metrics, --metrics-port): counters that the run's
// thread and the engine's reader thread bump as things happen, gauges read from the engine when the
// metrics are looked at, and the whole as Prometheus text (metrics_exposition.h). The names:
//   tavrel_messages_read_total            input lines taken (messages and bad lines)
//   tavrel_messages_written_total         messages handed to the session and written (again on a new session)
//   tavrel_messages_accepted_total        results: accepted
//   tavrel_messages_refused_total{code}   results: refused, by NAK code ("04"; "unreadable")
//   tavrel_messages_unknown_total         results: written, no answer (unknown or never answered)
//   tavrel_messages_not_sent_total        results: never written (a stop, a lost session)
//   tavrel_repeats_written_total          writes repeated because an answer did not come in time
//   tavrel_throttling_refusals_total      NAKs that asked to slow down (their operations are sent again)
//   tavrel_notifications_total{status}    notifications (53) received: delivered, buffered, not_delivered, other
//   tavrel_window_in_use                  operations outstanding now
//   tavrel_messages_per_second            results a second over the last ten seconds
//   tavrel_round_trip_seconds             histogram: from an operation's write to its answer
//   tavrel_sessions_up                    1 while the session with the SMSC is up, else 0
//   tavrel_reconnects_total               sessions opened again after a lost link
//
// The round trip is a histogram, not a summary: its buckets are plain counters, so Prometheus
// computes any quantile over any window a dashboard asks for (histogram_quantile) and can add up
// several runs or hosts, where a summary's quantiles would be fixed here over a window of ours and
// cannot be aggregated; nor does a histogram keep samples in the process.
//
// Threads: the Count and Observe members from any thread, without a lock (relaxed atomics: each value
// is exact, one text may show a counter a moment ahead of another). SetSampler and SetSessionUp from
// the run's thread. Render from any thread (the publisher's, the HTTP server's): it calls the sampler
// under FSampleLock, which is taken before the locks the sampler takes (the submitter's, the keeper's)
// and never under one of them.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "emi/submit_result.h"
#include "emi/windowed_submitter.h"

namespace tavrel::cli {

class TRunMetrics {
public:
  using TClock = std::chrono::steady_clock;
  // What the sampler reads from the engine while the run submits.
  struct TGauges {
    int WindowInUse = 0;
    bool SessionUp = false;
    int Reconnects = 0;
  };

  void CountRead() { Bump(FRead); }
  void CountWritten() { Bump(FWritten); }
  // A message's result as the run journals it (a message the run sends again is not counted).
  void CountResult(TSubmitStatus Status, int ErrorCode);
  void CountRepeats(int Repeats) { FRepeats.fetch_add(static_cast<std::uint64_t>(Repeats > 0 ? Repeats : 0), kRelaxed); }
  // Dst of a notification: 0 delivered, 1 buffered, 2 not delivered.
  void CountNotification(int Status);
  // The engine's reader thread, under the submitter's lock: a round trip and a throttling refusal.
  void ObserveAnswer(const TWindowedSubmitter::TAnswer& Answer);

  // Read by Render while set; null: the gauges keep their last values.
  void SetSampler(std::function<TGauges()> Sampler);
  void SetSessionUp(bool Up);

  // Samples the gauges and the rate, and returns the text.
  std::string Render();

private:
  static constexpr std::memory_order kRelaxed = std::memory_order_relaxed;
  static void Bump(std::atomic<std::uint64_t>& Counter) { Counter.fetch_add(1, kRelaxed); }
  std::uint64_t Answered() const;

  // Upper bounds of the round-trip buckets, in seconds (an SMSC answers in milliseconds; the
  // engine's answer time-out is seconds).
  static constexpr std::array<double, 11> kBuckets{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
  static constexpr int kCodes = 100;  // NAK codes 00 to 99; one more slot for an unreadable one

  std::atomic<std::uint64_t> FRead{0}, FWritten{0}, FAccepted{0}, FUnknown{0}, FNotSent{0};
  std::array<std::atomic<std::uint64_t>, kCodes + 1> FRefused{};  // by code; [kCodes]: unreadable
  std::atomic<std::uint64_t> FRepeats{0}, FThrottled{0};
  std::array<std::atomic<std::uint64_t>, 4> FNotifications{};  // delivered, buffered, not delivered, other
  std::array<std::atomic<std::uint64_t>, kBuckets.size() + 1> FRoundTrips{};  // per bucket, not cumulative
  std::atomic<std::uint64_t> FRoundTripMicros{0};
  std::atomic<int> FWindowInUse{0}, FReconnects{0};
  std::atomic<bool> FSessionUp{false};

  std::mutex FSampleLock;             // guards FSampler and FRateSamples
  std::function<TGauges()> FSampler;
  std::deque<std::pair<TClock::time_point, std::uint64_t>> FRateSamples;  // (when, answered), oldest first
};

} // namespace tavrel::cli
