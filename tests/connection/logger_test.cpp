// TLogger and TLogConnection: filtering, opening a closed sink for one line, restoring its state on
// every path, the formatting hook, and whole lines from concurrent threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "connection_fakes.h"

namespace tavrel::test {
namespace {

using Entries = std::vector<std::string>;

// A logging connection "engine" wired to a recording sink whose filter drops one channel.
struct LoggerFixture {
  // The journal comes first so that it is destroyed last; the logger and its event handlers write
  // to it for as long as they exist.
  Journal journal;
  TOwned<FakeLogger> logger = MakeOwned<FakeLogger>(nullptr, journal);
  TOwned<FakeLogConnection> connection = MakeOwned<FakeLogConnection>(nullptr);
  // Zero rejects nothing, because the channels used in these tests are 1, 2 and 3.
  int rejectedChannel = 0;

  LoggerFixture() {
    connection->LogName = "engine";
    connection->SetLogger(logger.get());
    // The handler keeps a pointer to this fixture, so a fixture must stay where it was built and
    // not be copied or moved.
    logger->AcceptChannel = [this](TComponent* sender, const std::string& name,
                                   std::uint8_t channel, bool& accept) {
      EXPECT_EQ(sender, logger.get());
      // The flag arrives already true: a filter that does nothing lets the line through, and only
      // an explicit false drops it.
      EXPECT_TRUE(accept);
      journal.Step("AcceptChannel", name + "|" + std::to_string(channel));
      accept = channel != rejectedChannel;
    };
  }
};

// One logged line against a sink in a given state. The state in active must hold again afterwards,
// whether the line was written, dropped or raised.
struct LogCase {
  const char* name;
  bool active;
  bool autoOpen;
  int rejectedChannel;
  std::set<std::string> failAt;
  Entries journal;
  const char* error;  // step whose exception reaches the caller of Log, or null

  friend void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }
};

class LoggerLogTest : public ::testing::TestWithParam<LogCase> {};

TEST_P(LoggerLogTest, WritesAndRestoresState) {
  const LogCase& c = GetParam();
  LoggerFixture f;
  // AutoOpen has to be set before Open, because changing it on an active logger raises
  // EConnectError.
  f.logger->SetAutoOpen(c.autoOpen);
  if (c.active) f.logger->Open();
  f.journal.entries.clear();
  f.journal.failAt = c.failAt;
  f.rejectedChannel = c.rejectedChannel;

  std::string raised;
  try {
    f.connection->Log(LogChannelTx, "abc");
  } catch (const StepFailed& e) {
    raised = e.what();
  }
  EXPECT_EQ(f.journal.entries, c.journal);
  EXPECT_EQ(raised, c.error ? c.error : "");
  // A sink opened for one line must be closed again, and one that was open must stay open, even if
  // a step raised in between.
  EXPECT_EQ(f.logger->Active(), c.active);

  // The lock is free again: another thread's line goes through (the lock is re-entrant, so only
  // another thread can tell).
  f.journal.failAt.clear();
  f.journal.entries.clear();
  // The thread is joined before the journal is read, so the unlocked journal is still used by one
  // thread at a time. If the logger's lock were still held, this join would never return.
  std::thread([&] { f.connection->Log(LogChannelRx, "next"); }).join();
  // The table's only filter rejects channel 1, so this line on channel 2 is dropped just when the
  // sink is closed and AutoOpen is off.
  const bool takesLines = c.active || c.autoOpen;
  EXPECT_EQ(std::count(f.journal.entries.begin(), f.journal.entries.end(), "WriteLine(engine|2|next)"),
            takesLines ? 1 : 0);
  EXPECT_EQ(f.logger->Active(), c.active);
  f.logger->Close();
}

// These two lists are copied while kLogCases is being initialised. Objects at namespace scope in
// one file are initialised in order of definition, so both must stay above the table.
const Entries kOpenOneLine = {"BeforeOpen(0)", "DoOpen(0)", "AfterOpen(1)"};
const Entries kCloseOneLine = {"BeforeClose(1)", "DoClose(1)", "AfterClose(0)"};

Entries Concat(std::initializer_list<Entries> parts) {
  Entries all;
  for (const Entries& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The filter is asked before the sink is opened, so a rejected line causes no open or close
// events. When FormatLine or WriteLine raises, the closing steps still run and the caller gets the
// original exception. After a failed DoOpen there is only DoClose(0), without close events, since
// the sink never became active.
const LogCase kLogCases[] = {
    {"ClosedWithoutAutoOpenDropsSilently", false, false, 0, {}, {}, nullptr},
    {"ActiveWritesWithoutEvents", true, false, 0, {},
     {"AcceptChannel(engine|1)", "FormatLine(engine|1|abc)", "WriteLine(engine|1|abc)"}, nullptr},
    {"AutoOpenOpensAndClosesPerLine", false, true, 0, {},
     Concat({{"AcceptChannel(engine|1)"},
             kOpenOneLine,
             {"FormatLine(engine|1|abc)", "WriteLine(engine|1|abc)"},
             kCloseOneLine}),
     nullptr},
    {"AutoOpenRejectedLineOpensNothing", false, true, LogChannelTx, {}, {"AcceptChannel(engine|1)"},
     nullptr},
    {"AcceptChannelRaises", true, false, 0, {"AcceptChannel"}, {"AcceptChannel(engine|1)"},
     "AcceptChannel"},
    {"ActiveWriteLineRaises", true, false, 0, {"WriteLine"},
     {"AcceptChannel(engine|1)", "FormatLine(engine|1|abc)", "WriteLine(engine|1|abc)"},
     "WriteLine"},
    {"AutoOpenWriteLineRaisesStillCloses", false, true, 0, {"WriteLine"},
     Concat({{"AcceptChannel(engine|1)"},
             kOpenOneLine,
             {"FormatLine(engine|1|abc)", "WriteLine(engine|1|abc)"},
             kCloseOneLine}),
     "WriteLine"},
    {"AutoOpenFormatLineRaisesStillCloses", false, true, 0, {"FormatLine"},
     Concat({{"AcceptChannel(engine|1)"}, kOpenOneLine, {"FormatLine(engine|1|abc)"}, kCloseOneLine}),
     "FormatLine"},
    {"AutoOpenFailedOpen", false, true, 0, {"DoOpen"},
     {"AcceptChannel(engine|1)", "BeforeOpen(0)", "DoOpen(0)", "DoClose(0)"}, "DoOpen"},
};

INSTANTIATE_TEST_SUITE_P(Logger, LoggerLogTest, ::testing::ValuesIn(kLogCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Logger, FilterDropsOnlyItsChannel) {
  LoggerFixture f;
  f.rejectedChannel = LogChannelError;
  f.logger->Open();
  f.journal.entries.clear();

  // The sequence 1, 2, 3, 1 puts an accepted line after the rejected one, which shows that a
  // rejection does not carry over to later lines.
  for (std::uint8_t channel : {LogChannelTx, LogChannelRx, LogChannelError, LogChannelTx})
    f.connection->Log(channel, "x");

  Entries written;
  for (const std::string& entry : f.journal.entries)
    if (entry.rfind("WriteLine", 0) == 0) written.push_back(entry);
  EXPECT_EQ(written, (Entries{"WriteLine(engine|1|x)", "WriteLine(engine|2|x)", "WriteLine(engine|1|x)"}));
}

TEST(Logger, AutoOpenChangesOnlyWhileClosed) {
  LoggerFixture f;
  f.logger->SetAutoOpen(true);
  EXPECT_TRUE(f.logger->AutoOpen());

  f.logger->Open();
  try {
    f.logger->SetAutoOpen(false);
    // Reached only if no exception came; it turns a silently accepted change into a failure.
    ADD_FAILURE() << "AutoOpen changed on an active logger";
  } catch (const EConnectError& e) {
    EXPECT_EQ(e.Message(), "Connection is active");
  }
  // The refused change must leave the old value in place, so AutoOpen is still true after the
  // exception.
  EXPECT_TRUE(f.logger->AutoOpen());
  f.logger->Close();
}

TEST(LogConnection, FormatHookRewritesTheLineOnly) {
  LoggerFixture f;
  f.logger->Open();
  f.journal.entries.clear();
  f.connection->OnFormatLog = [&](TComponent* sender, std::uint8_t channel, std::string& text) {
    EXPECT_EQ(sender, f.connection.get());
    // The hook changes the string it is given by reference. The sink then formats "<2>abc", while
    // the filter has seen only the name and channel.
    text = "<" + std::to_string(channel) + ">" + text;
  };

  const std::string text = "abc";
  f.connection->Log(LogChannelRx, text);

  // The caller's string must be untouched, so the hook has to work on a copy of it.
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(f.journal.entries, (Entries{"AcceptChannel(engine|2)", "FormatLine(engine|2|<2>abc)",
                                        "WriteLine(engine|2|<2>abc)"}));
}

TEST(LogConnection, FormatHookRunsWithoutLogger) {
  auto connection = MakeOwned<FakeLogConnection>(nullptr);
  Entries seen;
  connection->OnFormatLog = [&](TComponent*, std::uint8_t channel, std::string& text) {
    seen.push_back(std::to_string(channel) + text);
  };
  connection->Log(LogChannelTx, "a");
  connection->Log(LogChannelError, "b");
  // Both lines reach the hook although no sink is attached, so the hook can serve as a log output
  // of its own.
  EXPECT_EQ(seen, (Entries{"1a", "3b"}));
}

// Writes a line one character at a time with yields in between, so that two writers not kept apart
// by the logger interleave (and ThreadSanitizer reports the unguarded output).
class CharByCharSink : public TLogger {
public:
  using TLogger::TLogger;
  std::string output;    // written under the logger's LogLock only
  int doubleOpens = 0;   // likewise
  int opens = 0;         // likewise

protected:
  void DoOpen() override {
    // FOpen still being set here means a second open came before the first was closed, as would
    // happen if two threads each found the sink inactive.
    if (FOpen) ++doubleOpens;
    FOpen = true;
    ++opens;
  }
  void DoClose() override { FOpen = false; }
  std::string FormatLine(const std::string& aLogName, std::uint8_t aChannel,
                         const std::string& aText) override {
    return aLogName + std::to_string(aChannel) + ":" + aText;
  }
  void WriteLine(const std::string& S) override {
    for (char ch : S) {
      output.push_back(ch);
      // Yielding after each character invites the other thread to run in the middle of a line, so
      // a missing lock shows up as mixed text instead of passing by luck.
      std::this_thread::yield();
    }
    output.push_back('\n');
  }

private:
  bool FOpen = false;  // under LogLock
};

TEST(Logger, ConcurrentLinesComeOutWhole) {
  constexpr int kLines = 200;
  auto sink = MakeOwned<CharByCharSink>(nullptr);
  // The sink is left closed, so each line goes through open, write and close. This puts the change
  // of state under contention as well as the output.
  sink->SetAutoOpen(true);
  auto sender = MakeOwned<FakeLogConnection>(nullptr);
  auto reader = MakeOwned<FakeLogConnection>(nullptr);
  sender->SetLogger(sink.get());
  reader->SetLogger(sink.get());

  TStartGate start(2);
  auto run = [&](TLogConnection* connection, std::uint8_t channel, const std::string& text) {
    start.ArriveAndWait();
    // The running number lets the check below find lost, repeated or reordered lines, not only
    // mixed ones.
    for (int i = 0; i < kLines; ++i) connection->Log(channel, text + std::to_string(i));
  };
  std::thread tx(run, sender.get(), LogChannelTx, "tx-line-");
  std::thread rx(run, reader.get(), LogChannelRx, "rx-line-");
  tx.join();
  rx.join();

  // The next number expected from each writer, indexed by channel; slot 0 is not used, because a
  // line without a known prefix stops the test first.
  int next[3] = {0, 0, 0};
  std::size_t pos = 0;
  int lines = 0;
  while (pos < sink->output.size()) {
    const std::size_t end = sink->output.find('\n', pos);
    // Each line ends in a newline, so a missing one means the output was cut off; stopping here
    // also keeps the substring and the step to the next position valid.
    ASSERT_NE(end, std::string::npos);
    const std::string line = sink->output.substr(pos, end - pos);
    pos = end + 1;
    ++lines;
    const int channel = line.rfind("1:tx-line-", 0) == 0 ? 1 : line.rfind("2:rx-line-", 0) == 0 ? 2 : 0;
    ASSERT_NE(channel, 0) << "mixed line: " << line;
    // Both prefixes, such as "1:tx-line-", are ten characters long, so the rest is the number:
    // "1:tx-line-7" leaves "7". Lines of the two writers may alternate freely, but each writer's
    // own numbers must rise by one from 0.
    EXPECT_EQ(line.substr(10), std::to_string(next[channel]++)) << line;
  }
  EXPECT_EQ(lines, 2 * kLines);
  // One open per line: two writers with 200 lines each give 400. Fewer would mean that a line was
  // written into a sink opened for another one.
  EXPECT_EQ(sink->opens, 2 * kLines);
  EXPECT_EQ(sink->doubleOpens, 0);
  EXPECT_FALSE(sink->Active());
}

} // namespace
} // namespace tavrel::test
