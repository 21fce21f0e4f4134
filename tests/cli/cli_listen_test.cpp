// tavrel-cli listen, the program itself, against the simulator: a long message delivered in parts (out
// of order, one part twice) is printed once, as its whole decoded text, and every part is acknowledged.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "emi/text/submit_text.h"
#include "tools/smsc_sim/sim_deliver_text.h"
#include "tools/smsc_sim/smsc_simulator.h"

namespace tavrel {
namespace {

constexpr std::uint32_t kWaitMs = 15000;

// The program with its standard output on a pipe; ended and reaped by the destructor.
class TListener {
public:
  explicit TListener(const std::vector<std::string>& Args) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::vector<char*> argv;
    for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    FPid = ::fork();
    if (FPid == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[0]);
      ::close(fds[1]);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    FOut = fds[0];
  }
  ~TListener() {
    if (FPid > 0) {
      ::kill(FPid, SIGTERM);
      ::waitpid(FPid, nullptr, 0);
    }
    if (FOut >= 0) ::close(FOut);
  }
  bool Started() const { return FPid > 0 && FOut >= 0; }
  // Reads what the program prints until Piece has appeared, or until TimeoutMs has passed.
  bool WaitForOutput(const std::string& Piece, std::uint32_t TimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (FText.find(Piece) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{FOut, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(FOut, buf, sizeof buf);
      if (n <= 0) return FText.find(Piece) != std::string::npos;
      FText.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  const std::string& Text() const { return FText; }

private:
  pid_t FPid = -1;
  int FOut = -1;
  std::string FText;
};

std::size_t Count(const std::string& Text, const std::string& Piece) {
  std::size_t n = 0;
  for (std::size_t at = Text.find(Piece); at != std::string::npos; at = Text.find(Piece, at + 1)) ++n;
  return n;
}

TEST(CliListen, ALongMessageIsPrintedOnceAsItsWholeText) {
  TSimConfig simConfig;
  simConfig.Users.push_back({"4477", "secret"});
  simConfig.Quiet = true;
  TSmscSimulator sim(simConfig);
  sim.Start();
  const std::string config = ::testing::TempDir() + "tavrel_listen_" + std::to_string(::getpid()) + ".ini";
  std::ofstream(config, std::ios::binary) << "IP=127.0.0.1\nPORT=" << sim.Port() << "\nUSER=4477\nPASSWORD=secret\n";

  std::string text = "Grüße aus Köln, Привет из Москвы: ";  // UCS2: three parts
  while (text.size() < 250) text += "Привет! ";
  TTextOptions options;
  options.MaxParts = 255;
  options.Reference = 512;
  options.Reference16 = true;
  const auto parts = SimDeliverTextData("4477", "MyShop", text, options, "151226014537");
  ASSERT_EQ(parts.size(), 3u);

  TListener cli({TAVREL_CLI, "--config", config, "--quiet", "listen", "--seconds", "60"});
  ASSERT_TRUE(cli.Started());
  ASSERT_TRUE(sim.WaitForConnections(1, kWaitMs));
  ASSERT_TRUE(sim.WaitForFrame([](const TSimFrame& f) { return !f.Incoming && f.Result && f.OT == 60; }, kWaitMs));
  std::vector<int> trns;
  for (int i : {2, 1, 1, 0}) trns.push_back(sim.SendDeliverData(parts[i]));
  ASSERT_TRUE(cli.WaitForOutput(text, kWaitMs)) << cli.Text();
  for (int trn : trns)
    EXPECT_TRUE(sim.WaitForFrame([&](const TSimFrame& f) { return f.Incoming && f.Result && f.OT == 52 && f.TRN == trn; },
                                 kWaitMs))
        << "part with TRN " << trn << " not acknowledged";
  // A short message after the long one: once it is printed, everything before it has been.
  sim.SendDeliverData(SimDeliverTextData("4477", "MyShop", "after", TTextOptions{}, "151226014537")[0]);
  ASSERT_TRUE(cli.WaitForOutput(": after\n", kWaitMs)) << cli.Text();
  EXPECT_EQ(Count(cli.Text(), "message from MyShop"), 2u) << cli.Text();
  EXPECT_EQ(Count(cli.Text(), text), 1u) << cli.Text();
  EXPECT_EQ(Count(cli.Text(), ", part "), 0u) << cli.Text();
  std::remove(config.c_str());
}

} // namespace
} // namespace tavrel
