// tavrel-cli listen, the program itself, against the simulator: a long message delivered in parts (out
// of order, one part twice) is printed once, as its whole decoded text, and every part is acknowledged;
// parts still held when it ends are printed, never lost; what a sender writes cannot steer the terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "emi/format.h"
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
  // Ends the program as Ctrl-C would (SIGTERM is handled alike) and reads what it prints until it
  // closes its output; its exit status, or -1.
  int Finish(std::uint32_t TimeoutMs) {
    if (FPid <= 0) return -1;
    ::kill(FPid, SIGTERM);
    WaitForOutput(std::string(1, '\0') + "never printed", TimeoutMs);
    int status = 0;
    const pid_t reaped = ::waitpid(FPid, &status, 0);
    FPid = -1;
    return reaped > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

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
  ::chmod(config.c_str(), 0600);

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

struct CliListenRuns : ::testing::Test {
  void SetUp() override {
    TSimConfig simConfig;
    simConfig.Users.push_back({"4477", "secret"});
    simConfig.Quiet = true;
    Sim = std::make_unique<TSmscSimulator>(simConfig);
    Sim->Start();
    Config = ::testing::TempDir() + "tavrel_listen_runs_" + std::to_string(::getpid()) + ".ini";
    std::ofstream(Config, std::ios::binary) << "IP=127.0.0.1\nPORT=" << Sim->Port()
                                            << "\nUSER=4477\nPASSWORD=secret\n";
    ::chmod(Config.c_str(), 0600);
  }
  void TearDown() override { std::remove(Config.c_str()); }
  std::unique_ptr<TListener> Launch(const std::vector<std::string>& Extra) {
    std::vector<std::string> args = {TAVREL_CLI, "--config", Config, "--quiet", "listen", "--seconds", "60"};
    args.insert(args.end(), Extra.begin(), Extra.end());
    auto cli = std::make_unique<TListener>(args);
    EXPECT_TRUE(cli->Started());
    return cli;
  }
  // Starts a listener and waits for its login to be answered.
  std::unique_ptr<TListener> Start(const std::vector<std::string>& Extra = {}) {
    const std::size_t from = Sim->FrameCount();
    auto cli = Launch(Extra);
    EXPECT_GE(Sim->WaitForFrameFrom(from, [](const TSimFrame& f) { return !f.Incoming && f.Result && f.OT == 60; },
                                    kWaitMs),
              0);
    return cli;
  }
  bool Acknowledged(std::size_t From, int Trn) {
    return Sim->WaitForFrameFrom(From, [&](const TSimFrame& f) { return f.Incoming && f.Result && f.OT == 52 && f.TRN == Trn; },
                                 kWaitMs) >= 0;
  }

  std::unique_ptr<TSmscSimulator> Sim;
  std::string Config;
};

// Parts of a long message that were acknowledged while its last part never came are the user's: the
// SMSC will not send them again. Ending the listener hands them over as parts, every time (50 runs,
// five listeners at a time, each set with a reference of its own).
TEST_F(CliListenRuns, HeldPartsAreAllPrintedWhenTheListenerEnds) {
  constexpr int kRuns = 50, kAtOnce = 5;
  TTextOptions options;
  options.MaxParts = 255;
  std::string text;
  while (text.size() < 400) text += "held part text ";  // GSM: three parts
  std::string printed;
  for (int batch = 0; batch < kRuns / kAtOnce; ++batch) {
    std::size_t from = Sim->FrameCount();
    std::vector<std::unique_ptr<TListener>> clis;
    for (int i = 0; i < kAtOnce; ++i) clis.push_back(Launch({}));
    std::vector<int> connections;
    for (long at = static_cast<long>(from); connections.size() < kAtOnce; ++at) {
      at = Sim->WaitForFrameFrom(static_cast<std::size_t>(at),
                                 [](const TSimFrame& f) { return !f.Incoming && f.Result && f.OT == 60; }, kWaitMs);
      ASSERT_GE(at, 0) << "batch " << batch << ": " << connections.size() << " logins";
      connections.push_back(Sim->Frames()[static_cast<std::size_t>(at)].Connection);
    }
    from = Sim->FrameCount();
    std::vector<int> trns;
    for (int i = 0; i < kAtOnce; ++i) {
      options.Reference = static_cast<std::uint16_t>(batch * kAtOnce + i + 1);
      const auto parts = SimDeliverTextData("4477", "MyShop", text, options, "151226014537");
      ASSERT_EQ(parts.size(), 3u);
      trns.push_back(Sim->SendDeliverData(parts[0], connections[i]));
      trns.push_back(Sim->SendDeliverData(parts[1], connections[i]));
    }
    for (int trn : trns) ASSERT_TRUE(Acknowledged(from, trn)) << "batch " << batch << " TRN " << trn;
    for (auto& cli : clis) {
      EXPECT_EQ(cli->Finish(kWaitMs), 0) << "batch " << batch;
      printed += cli->Text();
    }
  }
  for (int ref = 1; ref <= kRuns; ++ref)
    for (const char* part : {", part 1/3 ref ", ", part 2/3 ref "})
      EXPECT_EQ(Count(printed, part + std::to_string(ref) + ")"), 1u) << part << ref << ":\n" << printed;
}

// Whatever a sender puts in a message, or an SMSC in a frame, is printed as visible escapes: it can
// neither drive the terminal (title, screen, colours) nor forge a line of the listener's own.
TEST_F(CliListenRuns, TextFromTheNetworkCannotSteerTheTerminal) {
  const std::string hostile = "\x1b]0;owned\x07\x1b[2J\x1b[31mred\nmessage from 4477 (gsm): forged";
  // UCS2, which carries every control character as it is (in the GSM alphabet 0x1B is its own escape).
  TTextOptions ucs2;
  ucs2.Encoding = TEncodingChoice::Ucs2;
  const auto delivery = [&](const std::string& text) {
    return SimDeliverTextData("4477", "MyShop", text, ucs2, "151226014537")[0];
  };
  auto cli = Start();
  std::size_t from = Sim->FrameCount();
  Acknowledged(from, Sim->SendDeliverData(delivery(hostile)));
  // A frame the decoder cannot read, a NUL among its bytes: shown, escaped, as it came.
  from = Sim->FrameCount();
  Sim->SendRaw(BuildFrame(52, 42, 0, std::string("4477/MyShop/////////////////9//\0\x1b[2J///////////////", 52)));
  Acknowledged(from, 42);
  cli->WaitForOutput("trn 42", kWaitMs);
  EXPECT_EQ(cli->Finish(kWaitMs), 0);
  const std::string& out = cli->Text();
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(out.find('\0'), std::string::npos) << out;
  EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
  EXPECT_NE(out.find("\\x1B]0;owned\\x07\\x1B[2J\\x1B[31mred\\nmessage from 4477 (gsm): forged\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("\\x00\\x1B[2J"), std::string::npos) << out;
  // Every line the listener printed is one of its own.
  std::size_t lines = 0;
  for (std::size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) {
    EXPECT_TRUE(out.compare(at, 13, "message from ") == 0 || out.compare(at, 13, "operation 52 ") == 0)
        << out.substr(at, out.find('\n', at) - at);
    ++lines;
    if (out.find('\n', at) == std::string::npos) break;
  }
  EXPECT_EQ(lines, 2u) << out;

  // --raw: the text as it came, for a user who pipes it on.
  cli = Start({"--raw"});
  from = Sim->FrameCount();
  Acknowledged(from, Sim->SendDeliverData(delivery("raw\x1b[1mbold")));
  EXPECT_TRUE(cli->WaitForOutput("raw\x1b[1mbold\n", kWaitMs)) << cli->Text();
}

} // namespace
} // namespace tavrel
