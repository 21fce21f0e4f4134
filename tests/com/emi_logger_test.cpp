// The log bridge: every line reaches OnLogLine once, with its channel, converted from ANSI, the
// logger's owner as sender, and nothing else happens to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "control/emi_logger.h"

namespace tavrel::test {
namespace {

struct TLine {
  TComponent* Sender;
  std::uint8_t Channel;
  std::wstring Text;
};

TEST(EMILogger, PassesEveryLineToTheCallback) {
  TOwned<TComponent> owner = MakeOwned<TComponent>(nullptr);
  auto* logger = new TEMILogger(owner.get());
  std::vector<TLine> lines;
  logger->OnLogLine = [&](TComponent* sender, std::uint8_t channel, const std::wstring& text) {
    lines.push_back({sender, channel, text});
  };
  logger->Open();
  logger->Log("ignored name", LogChannelTx, "01/00045/O/51/x");
  logger->Log("", LogChannelError, "Bad checksum \xE9");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Sender, owner.get());
  EXPECT_EQ(lines[0].Channel, LogChannelTx);
  EXPECT_EQ(lines[0].Text, L"01/00045/O/51/x");
  EXPECT_EQ(lines[1].Channel, LogChannelError);
  EXPECT_EQ(lines[1].Text.size(), 14u) << "one character per ANSI byte";
  EXPECT_TRUE(logger->Active());
}

TEST(EMILogger, ClosedLoggerPassesNothing) {
  TOwned<TComponent> owner = MakeOwned<TComponent>(nullptr);
  auto* logger = new TEMILogger(owner.get());
  int calls = 0;
  logger->OnLogLine = [&](TComponent*, std::uint8_t, const std::wstring&) { ++calls; };
  logger->Log("", LogChannelRx, "x");
  EXPECT_EQ(calls, 0);
}

// A host calls the control from inside OnLog, and that call waits for the reader thread, which logs
// too: no line waits for a handler. The other thread's line, and one logged from inside the handler,
// come once the handler has returned, in order, one at a time.
TEST(EMILogger, NoLineWaitsForAHandler) {
  TOwned<TComponent> owner = MakeOwned<TComponent>(nullptr);
  auto* logger = new TEMILogger(owner.get());
  std::vector<std::wstring> lines;  // written by whichever thread hands lines over, one at a time
  std::mutex lock;
  std::condition_variable logged;
  bool otherReturned = false;  // under lock
  bool otherInTime = false;
  std::thread other;
  int depth = 0, deepest = 0;
  logger->OnLogLine = [&](TComponent*, std::uint8_t, const std::wstring& text) {
    deepest = std::max(deepest, ++depth);
    lines.push_back(text);
    if (text == L"outer") {
      logger->Log("", LogChannelTx, "from inside");
      other = std::thread([&] {
        logger->Log("", LogChannelRx, "from the reader");
        std::lock_guard<std::mutex> guard(lock);
        otherReturned = true;
        logged.notify_all();
      });
      std::unique_lock<std::mutex> guard(lock);
      otherInTime = logged.wait_for(guard, std::chrono::seconds(10), [&] { return otherReturned; });
    }
    --depth;
  };
  logger->Open();
  logger->Log("", LogChannelTx, "outer");
  other.join();
  EXPECT_TRUE(otherInTime) << "the other thread's line waited for the handler";
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"outer", L"from inside", L"from the reader"}));
  EXPECT_EQ(deepest, 1) << "a line handed over inside the handler of another";
}

} // namespace
} // namespace tavrel::test
