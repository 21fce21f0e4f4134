// Progress of submit-file: a bar with the rate of the last few seconds, the time left and the
// accepted and refused counts, redrawn in place on a terminal; a plain line now and then when the
// output is a file or a pipe. After a stop it says how many answers it still waits for.
// Used from the one thread that runs the submissions.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <ostream>
#include <string>

namespace tavrel::cli {

struct TProgressCounts {
  long Submitted = 0;  // handed to the session
  long Done = 0;       // with a result
  long Accepted = 0, Refused = 0;
};

class TProgress {
public:
  using TClock = std::chrono::steady_clock;
  // Total: the messages expected, or -1 when unknown (a pipe, a FIFO, standard input). Now: the
  // clock (a test's own; the steady clock when empty).
  TProgress(std::ostream& Out, bool Terminal, long Total, std::function<TClock::time_point()> Now = {});
  // Redraws when enough time has passed since the last drawing (always when Force).
  void Update(const TProgressCounts& Counts, bool Force = false);
  // Stopping: no new message goes out, Waiting answers are still awaited. Said at once the first
  // time, then as often as Update draws.
  void Stopping(const TProgressCounts& Counts, long Waiting);
  // A line of its own (a warning, a skipped line): on a terminal the bar is cleared first and drawn
  // again at the next Update, so a message never lands on it.
  void Note(const std::string& Text);
  // The last drawing, then a line end on a terminal.
  void Finish(const TProgressCounts& Counts);

  // Answers a second over the last few seconds (0 before any time has passed), and the seconds left at that
  // rate (-1 when unknown).
  double Rate() const;
  double SecondsLeft(long Done) const;

private:
  void Sample(const TProgressCounts& Counts);
  bool Due(bool Force);
  void Draw(const TProgressCounts& Counts);

  std::ostream& FOut;
  const bool FTerminal;
  const long FTotal;
  const std::function<TClock::time_point()> FNow;
  const TClock::time_point FStart;
  TClock::time_point FLast{};
  bool FDrawn = false;
  long FWaiting = -1;  // answers awaited after a stop; -1 while not stopping
  // (time, answered) samples of the last few seconds, the oldest first.
  std::deque<std::pair<TClock::time_point, long>> FSamples;  // at least kSampleEvery apart
  std::pair<TClock::time_point, long> FLatest;               // the last Update's
};

// "1:05" (minutes and seconds) or "2:03:07"; "-" for a negative count.
std::string FormatDuration(double Seconds);

} // namespace tavrel::cli
