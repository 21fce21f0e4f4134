#include "tools/emi_cli/progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace tavrel::cli {

namespace {
constexpr auto kTerminalEvery = std::chrono::milliseconds(100);
constexpr auto kPlainEvery = std::chrono::seconds(5);
constexpr int kBarWidth = 30;
} // namespace

TProgress::TProgress(std::ostream& Out, bool Terminal, long Total) : FOut(Out), FTerminal(Terminal), FTotal(Total) {}

void TProgress::Update(long Submitted, long Done, bool Force) {
  const auto now = TClock::now();
  if (!Force && FDrawn && now - FLast < (FTerminal ? TClock::duration(kTerminalEvery) : TClock::duration(kPlainEvery)))
    return;
  if (!Force && !FDrawn && !FTerminal && now - FStart < kPlainEvery) return;
  FLast = now;
  FDrawn = true;
  Draw(Submitted, Done);
}

void TProgress::Note(const std::string& Text) {
  if (FTerminal && FDrawn) {
    FOut << "\r\033[K";
    FDrawn = false;  // drawn again at the next Update
  }
  FOut << Text << '\n';
}

void TProgress::Finish(long Submitted, long Done) {
  Draw(Submitted, Done);
  if (FTerminal) FOut << '\n';
  FOut.flush();
}

void TProgress::Draw(long Submitted, long Done) {
  const double seconds = std::chrono::duration<double>(TClock::now() - FStart).count();
  const double rate = seconds > 0 ? Done / seconds : 0;
  char line[160];
  if (FTerminal) {
    std::string bar;
    if (FTotal > 0) {
      const int filled = static_cast<int>(kBarWidth * std::min(1.0, static_cast<double>(Done) / FTotal));
      bar = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, ' ') + "] ";
      std::snprintf(line, sizeof line, "\r%s%ld/%ld %3.0f%%  %.0f msg/s  ", bar.c_str(), Done, FTotal,
                    100.0 * Done / FTotal, rate);
    } else {
      std::snprintf(line, sizeof line, "\r%ld sent, %ld answered  %.0f msg/s  ", Submitted, Done, rate);
    }
    FOut << line << std::flush;
    return;
  }
  if (FTotal > 0)
    std::snprintf(line, sizeof line, "progress: %ld of %ld answered, %ld sent, %.0f msg/s", Done, FTotal, Submitted, rate);
  else
    std::snprintf(line, sizeof line, "progress: %ld answered, %ld sent, %.0f msg/s", Done, Submitted, rate);
  FOut << line << '\n';
}

} // namespace tavrel::cli
