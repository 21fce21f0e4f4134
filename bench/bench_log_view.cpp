// The demo's log view: N lines appended while the user-interface thread is busy, then the one update
// pass that shows them, for N = 1,000 and N = 100,000 in one run. The view keeps every line (MaxLines
// = N) so that the pass really moves all of them; "ns/line" must stay flat from one N to the other
// (linear). A second pair keeps the default 100 lines: the waiting lines are bounded, so the pass costs
// the same whatever N was. Beside them, the landed pass's trimming (one delete from the front per
// surplus line), which is quadratic.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "demo/terminal.h"
#include "platform/dispatcher.h"
#include "platform/string_list.h"

namespace tavrel::demo {
namespace {

class TCountingView final : public TTerminalView {
public:
  std::size_t Shown = 0;
  bool Done = false;
  std::vector<std::string> Lines() const override { return {}; }
  void SetLines(const std::vector<std::string>& lines) override { Shown = lines.size(); }
  void BeginUpdate() override {}
  void EndUpdate() override { Done = true; }
  std::size_t SelStart() const override { return 0; }
  void SetSelStart(std::size_t) override {}
  void SetSelLength(std::size_t) override {}
  void ScrollCaret() override {}
};

void RunAppendsThenOnePass(benchmark::State& state, bool keepAll) {
  const auto n = static_cast<int>(state.range(0));
  const std::string text = "< 4477 0611111111 \"a delivery of the SMSC's own, about sixty characters long\"";
  const auto dispatcher = TDispatcher::ForCurrentThread();
  for (auto _ : state) {
    TCountingView view;
    TTerminal terminal(view);
    if (keepAll) terminal.SetMaxLines(n);
    for (int i = 0; i < n; ++i) terminal.AddLine(text);
    if (!dispatcher->RunUntil([&] { return view.Done; }, 60000)) state.SkipWithError("no update pass");
    benchmark::DoNotOptimize(view.Shown);
  }
  state.counters["ns/line"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Baseline: the pass as the view first did it, for the default 100 lines: every queued line added to
// a string list, then the oldest deleted one by one from its front (quadratic in the lines queued).
void BM_LogView_BaselineDeleteFront(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  const std::string text = "< 4477 0611111111 \"a delivery of the SMSC's own, about sixty characters long\"";
  for (auto _ : state) {
    TStringList lines;
    for (int i = 0; i < n; ++i) lines.Add(text);
    const int excess = lines.Count() - 100;
    for (int i = 0; i < excess; ++i) lines.Delete(0);
    benchmark::DoNotOptimize(lines.Count());
  }
  state.counters["ns/line"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LogView_AllLinesKept(benchmark::State& state) { RunAppendsThenOnePass(state, true); }
void BM_LogView_Default100Lines(benchmark::State& state) { RunAppendsThenOnePass(state, false); }

BENCHMARK(BM_LogView_AllLinesKept)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LogView_Default100Lines)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LogView_BaselineDeleteFront)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace tavrel::demo

BENCHMARK_MAIN();
