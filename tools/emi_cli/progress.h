// Progress of submit-file: a bar with the rate, redrawn in place on a terminal; a plain line now and
// then when the output is a file or a pipe.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

namespace tavrel::cli {

class TProgress {
public:
  // Total: the messages expected, or -1 when unknown (a pipe, a FIFO, standard input).
  TProgress(std::ostream& Out, bool Terminal, long Total);
  // Redraws when enough time has passed since the last drawing (always when Force).
  void Update(long Submitted, long Done, bool Force = false);
  // A line of its own (a warning, a skipped line): on a terminal the bar is cleared first and drawn
  // again at the next Update, so a message never lands on it.
  void Note(const std::string& Text);
  // The last drawing, then a line end on a terminal.
  void Finish(long Submitted, long Done);

private:
  using TClock = std::chrono::steady_clock;
  void Draw(long Submitted, long Done);

  std::ostream& FOut;
  const bool FTerminal;
  const long FTotal;
  const TClock::time_point FStart = TClock::now();
  TClock::time_point FLast{};
  bool FDrawn = false;
};

} // namespace tavrel::cli
