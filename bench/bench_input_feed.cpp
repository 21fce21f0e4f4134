// The input feed beside its baseline, in one process: a campaign's lines read by TMessageReader on
// the caller's own thread (how submit-file read them before), and the same lines read on the feed's
// thread and taken by the caller (how it reads them now, so that a pipe never holds the run back).
// The feed's cost per line is the hand-over between the two threads; a campaign writes at most tens
// of thousands of messages a second, so it must stay far below a microsecond or two.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>

#include "tools/emi_cli/csv_input.h"
#include "tools/emi_cli/input_feed.h"

namespace {

constexpr int kLines = 20000;

const std::string& Campaign() {
  static const std::string text = [] {
    std::string t = "recipient,text\n";
    for (int i = 0; i < kLines; ++i)
      t += "+49151" + std::to_string(10000000 + i) + ",\"Hello, this is message " + std::to_string(i) + "\"\n";
    return t;
  }();
  return text;
}

void BM_ReaderOnTheCallersThread(benchmark::State& State) {
  for (auto _ : State) {
    std::istringstream in(Campaign());
    tavrel::cli::TMessageReader reader(in);
    tavrel::cli::TCsvMessage m;
    std::string reason;
    long n = 0;
    while (reader.Next(m, reason) != tavrel::cli::TMessageReader::TItem::End) ++n;
    benchmark::DoNotOptimize(n);
  }
  State.SetItemsProcessed(State.iterations() * kLines);
}
BENCHMARK(BM_ReaderOnTheCallersThread)->Unit(benchmark::kMillisecond);

void BM_ReaderThroughTheFeed(benchmark::State& State) {
  for (auto _ : State) {
    std::istringstream in(Campaign());
    tavrel::cli::TMessageReader reader(in);
    // The run's thread waits as submit-file's does when nothing is read yet: until the feed wakes it.
    std::mutex lock;
    std::condition_variable woken;
    bool wake = false;
    tavrel::cli::TInputFeed feed(reader, nullptr, [&] {
      std::lock_guard<std::mutex> guard(lock);
      wake = true;
      woken.notify_one();
    }, 200);
    tavrel::cli::TCsvMessage m;
    std::string reason;
    tavrel::cli::TMessageReader::TItem item;
    long n = 0;
    for (;;) {
      if (!feed.Take(item, m, reason)) {
        std::unique_lock<std::mutex> guard(lock);
        woken.wait(guard, [&] { return wake || feed.Ready(); });
        wake = false;
        continue;
      }
      if (item == tavrel::cli::TMessageReader::TItem::End) break;
      ++n;
    }
    benchmark::DoNotOptimize(n);
  }
  State.SetItemsProcessed(State.iterations() * kLines);
}
BENCHMARK(BM_ReaderThroughTheFeed)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
