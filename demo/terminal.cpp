#include "demo/terminal.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>

#include "platform/sync.h"
#include "platform/thread.h"

namespace tavrel::demo {

namespace {

std::atomic<int> GWorkerCount{0};

// Characters of UTF-8 text as the window counts them (UTF-16 units).
std::size_t Utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++units;  // a lead byte or a single byte starts a character
    if (c >= 0xF0) ++units;           // four-byte sequences need a surrogate pair
  }
  return units;
}

// Repainting suspended for the life of the object, resumed even when a step fails.
class TUpdateScope {
public:
  explicit TUpdateScope(TTerminalView& view) : FView(view) { FView.BeginUpdate(); }
  ~TUpdateScope() { FView.EndUpdate(); }
  TUpdateScope(const TUpdateScope&) = delete;
  TUpdateScope& operator=(const TUpdateScope&) = delete;

private:
  TTerminalView& FView;
};

} // namespace

// What the terminal and its worker share. Both hold it, so that neither touches the other's memory
// when it goes: the terminal's stop request reaches the queue even if the worker has already freed
// itself, and appends never touch the thread object.
struct TTerminalQueue {
  TCriticalSection Lock;                 // guards PendingLines and PendingChars; held for single moves only
  std::deque<std::string> PendingLines;  // under Lock: whole lines not yet shown, oldest first
  std::string PendingChars;              // under Lock: raw characters not yet shown, oldest first
  TSimpleEvent WakeEvent;                // manual reset: something was appended, or stop
  std::atomic<bool> Stopped{false};      // set once by the terminal's destructor; any thread reads it
  // The terminal's MaxLines, written on the user-interface thread, read by appenders. While that
  // thread is blocked (a long Submit with deliveries streaming in) no more lines than the view keeps
  // are held: older ones would be trimmed by the next pass anyway.
  std::atomic<int> Limit{100};

  void AddLine(std::string line) {
    {
      TLock guard(Lock);
      PendingLines.push_back(std::move(line));
      const auto keep = static_cast<std::size_t>(std::max(Limit.load(), 0));
      while (PendingLines.size() > keep) PendingLines.pop_front();
    }
    WakeEvent.SetEvent();
  }
  void AddChars(std::string_view chars) {
    {
      TLock guard(Lock);
      PendingChars.append(chars);
    }
    WakeEvent.SetEvent();
  }
  void Stop() {
    Stopped = true;
    WakeEvent.SetEvent();
  }
  std::deque<std::string> TakeLines() {
    TLock guard(Lock);
    return std::exchange(PendingLines, std::deque<std::string>());
  }
  std::string TakeChars() {
    TLock guard(Lock);
    return std::exchange(PendingChars, std::string());
  }
};

class TTerminalThread final : public TThread {
public:
  TTerminalThread(TTerminal* terminal, std::shared_ptr<TTerminalQueue> queue)
      : FTerminal(terminal), FQueue(std::move(queue)) {
    ++GWorkerCount;
    SetFreeOnTerminate(true);
    Start();
    SetPriority(TThreadPriority::tpHigher);
  }

protected:
  void Execute() override {
    while (!FQueue->Stopped) {
      FQueue->WakeEvent.WaitFor(INFINITE_WAIT);
      if (FQueue->Stopped) break;
      // Text appended between the wait and the reset is drained by this pass; text appended after
      // the reset signals the event again.
      FQueue->WakeEvent.ResetEvent();
      try {
        Synchronize([this] { UpdateTerminal(); });
      } catch (...) {
        // The pass failed (the text it took is lost); the terminal keeps showing later text.
      }
    }
  }

private:
  ~TTerminalThread() override { --GWorkerCount; }

  // On the user-interface thread.
  void UpdateTerminal() {
    if (FQueue->Stopped) return;  // the terminal may be gone
    FTerminal->Flush();
  }

  TTerminal* const FTerminal;                  // used by update passes only, which test Stopped first
  const std::shared_ptr<TTerminalQueue> FQueue;
};

// The terminal's own line list is the truth, never the window's text
// (which a control character can cut): each pass appends what was queued, keeps the last MaxLines
// by one move of the lines kept, and hands the result to the view when it changed. Linear in the
// lines shown and queued.
void TTerminal::Flush() {
  TTerminalView& view = FView;
  const auto keep = static_cast<std::size_t>(std::max(FMaxLines, 0));

  std::deque<std::string> pending = FQueue->TakeLines();
  if (!pending.empty()) {
    FColumn = 0;
    FLastWasLine = true;
  }
  // Copied, not moved: the old list is compared with the new one below.
  std::vector<std::string> lines;
  const std::size_t fromPending = std::min(pending.size(), keep);
  const std::size_t fromShown = std::min(FLines.size(), keep - fromPending);
  lines.reserve(fromShown + fromPending + 1);
  for (std::size_t i = FLines.size() - fromShown; i < FLines.size(); ++i) lines.push_back(FLines[i]);
  for (std::size_t i = pending.size() - fromPending; i < pending.size(); ++i)
    lines.push_back(TTerminal::Printable(std::move(pending[i])));

  const std::string chars = FQueue->TakeChars();
  if (!chars.empty()) {
    TStringList list;
    for (auto& line : lines) list.Add(std::move(line));
    if (FLastWasLine) list.Add("");
    FLastWasLine = false;
    for (char ch : chars) PutChar(ch, list);
    lines = list.Lines();
  }

  const bool changed = !FShownOnce || lines != FLines;
  FLines = std::move(lines);
  {
    TUpdateScope update(view);
    if (changed) {
      view.SetLines(FLines);
      FShownOnce = true;
    }
    std::size_t caret = 0;
    for (std::size_t i = 0; i + 1 < FLines.size(); ++i) caret += Utf16Length(FLines[i]) + 2;
    if (!FLines.empty()) {
      const std::string& last = FLines.back();
      caret += Utf16Length(std::string_view(last).substr(0, std::min(last.size(), static_cast<std::size_t>(FColumn))));
    }
    if (view.SelStart() != caret) view.SetSelStart(caret);
    view.SetSelLength(0);
  }
  view.ScrollCaret();
}

TTerminal::TTerminal(TTerminalView& view) : FView(view), FQueue(std::make_shared<TTerminalQueue>()) {
  new TTerminalThread(this, FQueue);  // frees itself once stopped
}

TTerminal::~TTerminal() { FQueue->Stop(); }

std::size_t TTerminal::PendingLineCount() const {
  TLock guard(FQueue->Lock);
  return FQueue->PendingLines.size();
}

void TTerminal::SetMaxLines(int value) {
  FMaxLines = value;
  FQueue->Limit = value;
}

void TTerminal::AddLine(std::string line) { FQueue->AddLine(std::move(line)); }

std::string TTerminal::Printable(std::string line) {
  // A control character other than a tab shows as its picture (U+2400 + code, three bytes in UTF-8):
  // a NUL in a message must not end the window's text, nor a CR or LF split a line.
  std::size_t controls = 0;
  for (unsigned char c : line)
    if (c < 0x20 && c != '\t') ++controls;
  if (controls == 0) return line;
  std::string out;
  out.reserve(line.size() + 2 * controls);
  for (unsigned char c : line) {
    if (c < 0x20 && c != '\t') {
      out += '\xE2';
      out += '\x90';
      out += static_cast<char>(0x80 + c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void TTerminal::AddChars(std::string_view chars) { FQueue->AddChars(chars); }

void TTerminal::PutChar(char ch, TStringList& lines) {
  if (lines.Count() == 0) lines.Add("");
  switch (ch) {
    case '\b':
      if (FColumn > 0) --FColumn;
      break;
    case '\n':
      lines.Add(std::string(static_cast<std::size_t>(FColumn), ' '));
      break;
    case '\r':
      FColumn = 0;
      break;
    default: {
      std::string line = lines.Strings(lines.Count() - 1);
      const auto column = static_cast<std::size_t>(FColumn);
      if (line.size() < column + 1) line.resize(column + 1, ' ');
      line[column] = ch;
      lines.Put(lines.Count() - 1, std::move(line));
      ++FColumn;
      break;
    }
  }
}

int TTerminal::WorkerCount() { return GWorkerCount.load(); }

} // namespace tavrel::demo
