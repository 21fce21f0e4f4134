/*
 * Turns running counts into a rate, a time left and a status line. Update and Stopping first
 * record a sample, then let Due decide whether enough time has passed; Draw works the rate out
 * from the samples, so sampling has to come before drawing. FWaiting picks the stopping form of
 * the line. Finish goes round the timing check, so the last counts are shown however recent the
 * previous drawing was.
 */
#include "tools/emi_cli/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace tavrel::cli {

namespace {
constexpr auto kTerminalEvery = std::chrono::milliseconds(100);
constexpr auto kPlainEvery = std::chrono::seconds(5);
// The rate is the answers of this span: an SMSC that slows down (or a --rate run) shows at once,
// where an average since the login would hide it for minutes.
constexpr auto kRateSpan = std::chrono::seconds(5);
// With the five-second span this holds the deque to 21 samples: 20 younger than the span and one
// older.
constexpr auto kSampleEvery = std::chrono::milliseconds(250);
constexpr int kBarWidth = 30;
} // namespace

std::string FormatDuration(double Seconds) {
  if (Seconds < 0 || !std::isfinite(Seconds)) return "-";
  // Rounded before it is split, so 59.6 gives "1:00" and not "0:60"; 3725 gives "1:02:05".
  const long s = static_cast<long>(std::lround(Seconds));
  char text[32];
  if (s >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

TProgress::TProgress(std::ostream& Out, bool Terminal, long Total, std::function<TClock::time_point()> Now)
    : FOut(Out),
      FTerminal(Terminal),
      FTotal(Total),
      FNow(Now ? std::move(Now) : [] { return TClock::now(); }),
      FStart(FNow()) {
  // This zero sample keeps the deque from ever being empty, which front() and back() rely on.
  FSamples.emplace_back(FStart, 0);
  FLatest = FSamples.back();
}

void TProgress::Sample(const TProgressCounts& C) {
  const auto now = FNow();
  // Moves even when the sample comes too soon for the deque, so the rate runs up to the present.
  FLatest = {now, C.Done};
  if (now - FSamples.back().first >= kSampleEvery) FSamples.emplace_back(now, C.Done);
  // The oldest sample kept is the youngest at least a span old: the rate covers the whole span.
  while (FSamples.size() > 1 && now - FSamples[1].first >= kRateSpan) FSamples.pop_front();
}

double TProgress::Rate() const {
  const auto& [from, doneThen] = FSamples.front();
  const double seconds = std::chrono::duration<double>(FLatest.first - from).count();
  return seconds > 0 ? (FLatest.second - doneThen) / seconds : 0;
}

double TProgress::SecondsLeft(long Done) const {
  const double rate = Rate();
  if (FTotal < 0 || rate <= 0) return -1;
  // With 1000 expected, 400 answered and 100 a second, 6 seconds are left. More answers than
  // expected give 0, not a negative time that would read as unknown.
  return std::max(0L, FTotal - Done) / rate;
}

bool TProgress::Due(bool Force) {
  const auto now = FNow();
  if (!Force && FDrawn && now - FLast < (FTerminal ? TClock::duration(kTerminalEvery) : TClock::duration(kPlainEvery)))
    return false;
  // Plain output holds its first unforced line back for five seconds, so a shorter run writes
  // little more than its Finish line.
  if (!Force && !FDrawn && !FTerminal && now - FStart < kPlainEvery) return false;
  FLast = now;
  FDrawn = true;
  return true;
}

void TProgress::Update(const TProgressCounts& C, bool Force) {
  Sample(C);
  if (Due(Force)) Draw(C);
}

void TProgress::Stopping(const TProgressCounts& C, long Waiting) {
  Sample(C);
  // Read before FWaiting is overwritten: only the first call finds it negative and forces a
  // drawing.
  const bool first = FWaiting < 0;
  FWaiting = Waiting;
  if (Due(first)) Draw(C);
}

void TProgress::Note(const std::string& Text) {
  if (FTerminal && FDrawn) {
    FOut << "\r\033[K";
    FDrawn = false;  // drawn again at the next Update
  }
  FOut << Text << '\n';
}

void TProgress::Finish(const TProgressCounts& C) {
  Sample(C);
  FWaiting = -1;
  Draw(C);
  if (FTerminal) FOut << '\n';
  FOut.flush();
}

void TProgress::Draw(const TProgressCounts& C) {
  const double rate = Rate();
  const std::string counts = "accepted " + std::to_string(C.Accepted) + ", refused " + std::to_string(C.Refused);
  std::string line;
  char part[256];
  if (FTerminal) {
    line = "\r";
    if (FWaiting >= 0) {
      std::snprintf(part, sizeof part, "stopping: waiting for %ld answer%s  %ld answered  ", FWaiting,
                    FWaiting == 1 ? "" : "s", C.Done);
    } else if (FTotal > 0) {
      // 250 of 1000 fills 7 of the 30 cells (7.5 cut down). The limit of 1.0 keeps the blank count
      // below from going negative when more answers come than expected.
      const int filled = static_cast<int>(kBarWidth * std::min(1.0, static_cast<double>(C.Done) / FTotal));
      line += "[" + std::string(filled, '#') + std::string(kBarWidth - filled, ' ') + "] ";
      std::snprintf(part, sizeof part, "%ld/%ld %3.0f%%  %.0f msg/s  ETA %s  ", C.Done, FTotal,
                    100.0 * C.Done / FTotal, rate, FormatDuration(SecondsLeft(C.Done)).c_str());
    } else {
      std::snprintf(part, sizeof part, "%ld sent, %ld answered  %.0f msg/s  ", C.Submitted, C.Done, rate);
    }
    // The closing escape erases what a longer earlier drawing left on the right; the flush is
    // needed because no line end follows.
    FOut << line << part << counts << "\033[K" << std::flush;
    return;
  }
  if (FWaiting >= 0)
    std::snprintf(part, sizeof part, "stopping: waiting for %ld answer%s, %ld answered", FWaiting,
                  FWaiting == 1 ? "" : "s", C.Done);
  else if (FTotal > 0)
    std::snprintf(part, sizeof part, "progress: %ld of %ld answered, %ld sent, %s, %.0f msg/s, ETA %s", C.Done, FTotal,
                  C.Submitted, counts.c_str(), rate, FormatDuration(SecondsLeft(C.Done)).c_str());
  else
    std::snprintf(part, sizeof part, "progress: %ld answered, %ld sent, %s, %.0f msg/s", C.Done, C.Submitted,
                  counts.c_str(), rate);
  FOut << part << '\n';
}

} // namespace tavrel::cli
