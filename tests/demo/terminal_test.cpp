// The log view's line list and teletype, with a view that records what the terminal does to it. The
// test's thread is the user-interface thread: it serves the worker's synchronise calls while it waits.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "demo/terminal.h"
#include "platform/dispatcher.h"

namespace tavrel::demo {
namespace {

constexpr std::uint32_t kWait = 10000;

// Serves synchronise calls until the terminals' workers number count. A worker's end wakes nobody, so
// the condition is looked at after each short round of serving.
bool ServeUntilWorkers(int count) {
  const auto dispatcher = TDispatcher::ForCurrentThread();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
  while (TTerminal::WorkerCount() != count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    dispatcher->HandleMessage(20);
  }
  return true;
}

class TFakeView final : public TTerminalView {
public:
  std::vector<std::string> Shown;
  std::size_t Sel = 0, SelLength = 99;
  int Updates = 0, Replaced = 0, Scrolled = 0, Depth = 0;

  std::vector<std::string> Lines() const override { return Shown; }
  void SetLines(const std::vector<std::string>& lines) override {
    EXPECT_GT(Depth, 0) << "lines replaced outside an update";
    Shown = lines;
    ++Replaced;
  }
  void BeginUpdate() override { ++Depth; }
  void EndUpdate() override {
    --Depth;
    ++Updates;
  }
  std::size_t SelStart() const override { return Sel; }
  void SetSelStart(std::size_t position) override { Sel = position; }
  void SetSelLength(std::size_t length) override { SelLength = length; }
  void ScrollCaret() override { ++Scrolled; }
};

class TerminalTest : public ::testing::Test {
protected:
  // Serves update passes until pred holds.
  bool PumpUntil(const std::function<bool()>& pred) { return TDispatcher::ForCurrentThread()->RunUntil(pred, kWait); }

  TFakeView View;
  std::unique_ptr<TTerminal> Terminal = std::make_unique<TTerminal>(View);
};

TEST_F(TerminalTest, KeepsTheLastMaxLinesWithTheCaretAtTheStartOfTheLast) {
  ASSERT_EQ(Terminal->MaxLines(), 100);
  for (int i = 1; i <= 150; ++i) Terminal->AddLine("line " + std::to_string(i));
  ASSERT_TRUE(PumpUntil([&] { return !View.Shown.empty() && View.Shown.back() == "line 150"; }));
  ASSERT_EQ(View.Shown.size(), 100u);
  EXPECT_EQ(View.Shown.front(), "line 51");
  std::size_t caret = 0;
  for (std::size_t i = 0; i + 1 < View.Shown.size(); ++i) caret += View.Shown[i].size() + 2;
  EXPECT_EQ(View.Sel, caret);
  EXPECT_EQ(View.SelLength, 0u);
  EXPECT_GE(View.Scrolled, 1);
  EXPECT_EQ(View.Depth, 0);
}

TEST_F(TerminalTest, MaxLinesZeroLeavesTheWindowEmpty) {
  View.Shown = {"old"};
  Terminal->SetMaxLines(0);
  Terminal->AddLine("new");
  ASSERT_TRUE(PumpUntil([&] { return View.Replaced > 0; }));
  EXPECT_TRUE(View.Shown.empty());
}

TEST_F(TerminalTest, CharactersAfterLinesStartANewLineAndContinueTheirOwn) {
  Terminal->AddLine("whole");
  ASSERT_TRUE(PumpUntil([&] { return View.Shown.size() == 1; }));
  Terminal->AddChars("ab");
  ASSERT_TRUE(PumpUntil([&] { return View.Shown.size() == 2; }));
  EXPECT_EQ(View.Shown, (std::vector<std::string>{"whole", "ab"}));
  Terminal->AddChars("cd");
  ASSERT_TRUE(PumpUntil([&] { return View.Shown.back() == "abcd"; }));
  EXPECT_EQ(View.Shown.size(), 2u);
  EXPECT_EQ(Terminal->Column(), 4);
  EXPECT_EQ(View.Sel, std::string("whole").size() + 2 + 4);
}

TEST_F(TerminalTest, WorkedExample) {
  Terminal->AddChars("ab\rX\nc");
  ASSERT_TRUE(PumpUntil([&] { return View.Shown.size() == 2; }));
  EXPECT_EQ(View.Shown, (std::vector<std::string>{"Xb", " c"}));
  EXPECT_EQ(Terminal->Column(), 2);
}

TEST_F(TerminalTest, AnUnchangedTextIsNotRewritten) {
  Terminal->AddLine("one");
  ASSERT_TRUE(PumpUntil([&] { return View.Replaced == 1; }));
  Terminal->AddChars("\r");  // moves the column only
  ASSERT_TRUE(PumpUntil([&] { return View.Updates >= 2; }));
  EXPECT_EQ(View.Replaced, 2);  // the characters begin a new, empty line
  Terminal->AddChars("\b");
  ASSERT_TRUE(PumpUntil([&] { return View.Updates >= 3; }));
  EXPECT_EQ(View.Replaced, 2);
}

// A delivery's text may hold any byte: a NUL must neither end the view's text nor lose later lines.
TEST_F(TerminalTest, ALineWithANulByteAndTheLinesAfterItAreAllShown) {
  Terminal->AddLine(std::string("< with a \0 inside", 17));
  Terminal->AddLine("< second");
  ASSERT_TRUE(PumpUntil([&] { return !View.Shown.empty() && View.Shown.back() == "< second"; }));
  Terminal->AddLine("< third");
  ASSERT_TRUE(PumpUntil([&] { return View.Shown.back() == "< third"; }));
  EXPECT_EQ(View.Shown, (std::vector<std::string>{"< with a \xE2\x90\x80 inside", "< second", "< third"}));
  for (const auto& line : View.Shown) EXPECT_EQ(line.find('\0'), std::string::npos);
}

// The terminal keeps its own lines: what the window reports back (a text cut short) changes nothing.
TEST_F(TerminalTest, TheWindowsOwnTextIsNeverReadBack) {
  Terminal->AddLine("one");
  ASSERT_TRUE(PumpUntil([&] { return View.Shown.size() == 1; }));
  View.Shown = {};  // as a window whose text was cut
  Terminal->AddLine("two");
  ASSERT_TRUE(PumpUntil([&] { return View.Shown.size() == 2; }));
  EXPECT_EQ(View.Shown, (std::vector<std::string>{"one", "two"}));
}

TEST(TerminalPrintable, ControlCharactersBecomeTheirPicturesTabsStay) {
  EXPECT_EQ(TTerminal::Printable("plain"), "plain");
  EXPECT_EQ(TTerminal::Printable("a\tb"), "a\tb");
  EXPECT_EQ(TTerminal::Printable(std::string("\0\r\n\x1f", 4)), "\xE2\x90\x80\xE2\x90\x8D\xE2\x90\x8A\xE2\x90\x9F");
  EXPECT_EQ(TTerminal::Printable("J\xC3\xBCrgen"), "J\xC3\xBCrgen");
}

// A form that closes shows what is queued before its window goes, without waiting for the worker.
TEST_F(TerminalTest, FlushShowsWhatIsQueuedAtOnce) {
  Terminal->AddLine("queued");
  Terminal->Flush();
  EXPECT_EQ(View.Shown, (std::vector<std::string>{"queued"}));
  EXPECT_EQ(Terminal->PendingLineCount(), 0u);
}

// While the user-interface thread is blocked, no more lines wait than the view would keep.
TEST_F(TerminalTest, LinesWaitingForABlockedWindowAreBoundedByMaxLines) {
  for (int i = 1; i <= 20000; ++i) Terminal->AddLine("line " + std::to_string(i));
  EXPECT_LE(Terminal->PendingLineCount(), 100u);
  ASSERT_TRUE(PumpUntil([&] { return !View.Shown.empty() && View.Shown.back() == "line 20000"; }));
  ASSERT_EQ(View.Shown.size(), 100u);
  EXPECT_EQ(View.Shown.front(), "line 19901");
}

struct TTeletypeCase {
  const char* What;
  std::vector<std::string> Before;
  int Column;
  const char* Chars;
  std::vector<std::string> After;
  int ColumnAfter;
};

const TTeletypeCase kTeletype[] = {
    {"backspace at column 0 stays at 0", {"abc"}, 0, "\b", {"abc"}, 0},
    {"backspace erases nothing", {"abc"}, 2, "\b", {"abc"}, 1},
    {"line feed at column 3", {"abc"}, 3, "\n", {"abc", "   "}, 3},
    {"line feed at column 0", {"abc"}, 0, "\n", {"abc", ""}, 0},
    {"carriage return", {"abc"}, 2, "\r", {"abc"}, 0},
    {"overwrite", {"abc"}, 1, "X", {"aXc"}, 2},
    {"pad with spaces", {"a"}, 3, "X", {"a  X"}, 4},
    {"an empty list gets a line", {}, 0, "Z", {"Z"}, 1},
};

class Teletype : public ::testing::TestWithParam<TTeletypeCase> {};

// PutChar at a column reached by characters, then the case's characters.
TEST_P(Teletype, AppliesEachCharacter) {
  const TTeletypeCase& c = GetParam();
  TFakeView view;
  TTerminal terminal(view);
  TStringList lines;
  for (const auto& line : c.Before) lines.Add(line);
  // Reach the column: carriage return, then overwrite the line's own characters.
  if (!c.Before.empty()) {
    terminal.PutChar('\r', lines);
    const std::string last = c.Before.back();
    for (int i = 0; i < c.Column; ++i) terminal.PutChar(i < static_cast<int>(last.size()) ? last[i] : ' ', lines);
  }
  ASSERT_EQ(terminal.Column(), c.Column);
  for (const char* p = c.Chars; *p; ++p) terminal.PutChar(*p, lines);
  EXPECT_EQ(lines.Lines(), c.After);
  EXPECT_EQ(terminal.Column(), c.ColumnAfter);
}

INSTANTIATE_TEST_SUITE_P(Table, Teletype, ::testing::ValuesIn(kTeletype));

TEST_F(TerminalTest, LinesFromSeveralThreadsAllAppearWholeInTheirOrder) {
  Terminal->SetMaxLines(1000);
  constexpr int kThreads = 4, kLines = 100;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) Terminal->AddLine("t" + std::to_string(t) + " " + std::to_string(i));
    });
  for (auto& w : writers) w.join();
  ASSERT_TRUE(PumpUntil([&] { return View.Shown.size() == kThreads * kLines; }));
  std::vector<int> next(kThreads, 0);
  for (const auto& line : View.Shown) {
    const int t = line[1] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(line, "t" + std::to_string(t) + " " + std::to_string(next[t])) << "a line out of order or cut";
    ++next[t];
  }
}

TEST(TerminalLifetime, DestroyedWithLinesPendingNothingReachesTheViewAndTheWorkerEnds) {
  ASSERT_TRUE(ServeUntilWorkers(0)) << "the workers of earlier terminals did not end";
  const int before = 0;
  TFakeView view;
  {
    TTerminal terminal(view);
    EXPECT_EQ(TTerminal::WorkerCount(), before + 1);
    for (int i = 0; i < 10; ++i) terminal.AddLine("pending");
  }
  // An update pass may already wait for this thread: serving it must change nothing.
  ASSERT_TRUE(ServeUntilWorkers(before));
  EXPECT_EQ(view.Updates, 0);
  EXPECT_TRUE(view.Shown.empty());
}

TEST(TerminalLifetime, AddLineOnANullTerminalDoesNothing) { AddLine(nullptr, "nothing"); }

} // namespace
} // namespace tavrel::demo
