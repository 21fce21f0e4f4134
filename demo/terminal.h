// TTerminal: the demo's log view. It keeps at most MaxLines lines, and any thread may append to it
// without touching the window: appended text is queued under a lock and a worker thread, one step
// above normal priority, has the window brought up to date on the user-interface thread (the thread
// that created the terminal) through the synchronise call. Besides whole lines it renders a raw
// character stream as a simple teletype (backspace, carriage return, line feed, overwrite at a column).
//
// Threads: AddLine and AddChars, any thread; everything else, the user-interface thread, which alone
// touches the view, the column and the terminal's own line list (the window's text is never read
// back: a control character could cut it). Destroying the terminal only asks
// the worker to stop; it ends at its next wake-up and frees itself, and an update pass that was
// already waiting for the user-interface thread does nothing.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "demo/terminal_view.h"
#include "platform/string_list.h"

namespace tavrel::demo {

class TTerminalThread;
struct TTerminalQueue;

class TTerminal {
public:
  // On the user-interface thread; view must outlive the terminal.
  explicit TTerminal(TTerminalView& view);
  virtual ~TTerminal();
  TTerminal(const TTerminal&) = delete;
  TTerminal& operator=(const TTerminal&) = delete;

  // Queues a whole line (UTF-8) and returns at once; no more than MaxLines lines wait. Any thread.
  void AddLine(std::string line);
  // Queues raw 8-bit characters for the teletype and returns at once. Any thread.
  void AddChars(std::string_view chars);

  // The most lines kept (100 at construction). User-interface thread.
  int MaxLines() const { return FMaxLines; }
  void SetMaxLines(int value);
  // Shows what is queued now, as the worker's next update pass would. User-interface thread.
  void Flush();
  // Column of the write position in the last line, from 0. User-interface thread.
  int Column() const { return FColumn; }

  // Applies one character to lines at Column(): backspace moves back (erasing nothing), carriage
  // return goes to column 0, line feed starts a line of Column() spaces, anything else overwrites
  // (padding the line with spaces) and moves on. Called by the update pass only.
  virtual void PutChar(char ch, TStringList& lines);

  // Lines queued and not yet shown (diagnostics). Any thread.
  std::size_t PendingLineCount() const;

  // A whole line as the view shows it: control characters other than a tab become their pictures.
  static std::string Printable(std::string line);

  // Worker threads alive in this process (diagnostics: each frees itself after its terminal stopped it).
  static int WorkerCount();

private:
  friend class TTerminalThread;

  TTerminalView& FView;
  int FColumn = 0;       // user-interface thread only
  int FMaxLines = 100;   // user-interface thread only
  bool FLastWasLine = false;        // user-interface thread only (update passes)
  std::vector<std::string> FLines;  // user-interface thread only: the lines held, as the view shows them
  bool FShownOnce = false;          // user-interface thread only: the view was set at least once
  // Shared with the worker (which frees itself): the pending text, the wake event, the stop request.
  std::shared_ptr<TTerminalQueue> FQueue;
};

// AddLine on a terminal that may not exist: a null terminal takes nothing.
inline void AddLine(TTerminal* terminal, std::string line) {
  if (terminal) terminal->AddLine(std::move(line));
}

} // namespace tavrel::demo
