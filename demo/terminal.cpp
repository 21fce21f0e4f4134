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

  void AddLine(std::string line) {
    {
      TLock guard(Lock);
      PendingLines.push_back(std::move(line));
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
  bool TakeLine(std::string& line) {
    TLock guard(Lock);
    if (PendingLines.empty()) return false;
    line = std::move(PendingLines.front());
    PendingLines.pop_front();
    return true;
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
    TTerminal& terminal = *FTerminal;
    TTerminalView& view = terminal.FView;
    const std::vector<std::string> shown = view.Lines();
    TStringList lines;
    for (const auto& line : shown) lines.Add(line);

    std::string line;
    while (FQueue->TakeLine(line)) {
      lines.Add(std::move(line));
      terminal.FColumn = 0;
      FLastWasLine = true;
    }
    // A MaxLines of 0 or less leaves no line.
    const int excess = lines.Count() - std::max(terminal.FMaxLines, 0);
    for (int i = 0; i < excess; ++i) lines.Delete(0);

    const std::string chars = FQueue->TakeChars();
    if (!chars.empty()) {
      if (FLastWasLine) lines.Add("");
      FLastWasLine = false;
      for (char ch : chars) terminal.PutChar(ch, lines);
    }

    {
      TUpdateScope update(view);
      if (lines.Lines() != shown) view.SetLines(lines.Lines());
      std::size_t caret = 0;
      for (int i = 0; i + 1 < lines.Count(); ++i) caret += Utf16Length(lines.Strings(i)) + 2;
      if (lines.Count() > 0) {
        const std::string& last = lines.Strings(lines.Count() - 1);
        caret += Utf16Length(std::string_view(last).substr(0, static_cast<std::size_t>(terminal.FColumn)));
      }
      if (view.SelStart() != caret) view.SetSelStart(caret);
      view.SetSelLength(0);
    }
    view.ScrollCaret();
  }

  TTerminal* const FTerminal;                  // used by update passes only, which test Stopped first
  const std::shared_ptr<TTerminalQueue> FQueue;
  bool FLastWasLine = false;                   // user-interface thread only (update passes)
};

TTerminal::TTerminal(TTerminalView& view) : FView(view), FQueue(std::make_shared<TTerminalQueue>()) {
  new TTerminalThread(this, FQueue);  // frees itself once stopped
}

TTerminal::~TTerminal() { FQueue->Stop(); }

void TTerminal::AddLine(std::string line) { FQueue->AddLine(std::move(line)); }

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
