// The log bridge: every line reaches OnLogLine once, with its channel, converted from ANSI, the
// logger's owner as sender, and nothing else happens to it.
#include <gtest/gtest.h>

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

} // namespace
} // namespace tavrel::test
