// submit-file --rate auto: the real program against the simulator playing an operator's account
// with a rate limit (NAK 04 above it, over any second). It learns the limit without losing or
// doubling a message and without stopping for the refusals it draws while learning; an account that
// refuses everything still stops it once the rate is down at the floor.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/cli/client_process.h"
#include "tools/emi_cli/cli_options.h"
#include "tools/emi_cli/submit_file.h"
#include "tools/smsc_sim/smsc_simulator.h"

namespace tavrel {
namespace {

std::string ReadWhole(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct CliRateAuto : ::testing::Test {
  void Start(int AccountRate) {
    TSimConfig config;
    config.Users.push_back({"4477", "secret"});
    config.Quiet = true;
    config.RecordLimit = 0;
    config.Account.Rate = AccountRate;
    Sim = std::make_unique<TSmscSimulator>(config);
    Sim->Start();
    Base = ::testing::TempDir() + "tavrel_rate_auto_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ofstream(Base + ".ini", std::ios::binary)
        << "IP=127.0.0.1\nPORT=" << Sim->Port() << "\nUSER=4477\nPASSWORD=secret\n";
    ::chmod((Base + ".ini").c_str(), 0600);
  }
  void TearDown() override {
    for (const char* suffix : {".ini", ".csv", ".out", ".out.key", ".json", ".log"}) std::remove((Base + suffix).c_str());
  }
  void WriteInput(int Messages) {
    std::ofstream out(Base + ".csv", std::ios::binary);
    out << "recipient,text\n";
    for (int i = 0; i < Messages; ++i) out << 4915100000000LL + i << ",rate auto " << i << "\n";
  }
  // The program to its end, its standard output and error in Base.log; its exit status.
  int Run(const std::vector<std::string>& Args) {
    std::vector<std::string> all = {TAVREL_CLI,     "--config", Base + ".ini",  "submit-file",   Base + ".csv",
                                    "--results",    Base + ".out", "--summary-json", Base + ".json"};
    all.insert(all.end(), Args.begin(), Args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = Base + ".log";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDONLY);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(null, STDIN_FILENO);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::unique_ptr<TSmscSimulator> Sim;
  std::string Base;
};

// A campaign against an account of 50/s, from the default start and from one far above the limit.
TEST_F(CliRateAuto, LearnsTheAccountsLimitAndSendsEveryMessageOnce) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
  } cases[] = {
      {"from the default start", {"--rate", "auto"}},
      {"from a start far above the limit", {"--rate", "auto", "--rate-start", "400"}},
  };
  constexpr int kMessages = 300;
  constexpr int kAccountRate = 50;
  Start(kAccountRate);
  WriteInput(kMessages);
  std::size_t seen = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::remove((Base + ".out").c_str());
    std::remove((Base + ".out.key").c_str());
    EXPECT_EQ(Run(c.Args), 0) << ReadWhole(Base + ".log");
    const std::vector<TSimDecision> all = Sim->SubmitDecisions();
    ASSERT_GE(all.size(), seen);
    std::map<std::string, int> accepted;
    long throttled = 0, other = 0;
    for (std::size_t i = seen; i < all.size(); ++i) {
      const TSimDecision& d = all[i];
      if (d.Answered && d.NakCode < 0) ++accepted[d.Recipient];
      else if (d.NakCode == 4 && d.Limit == TSimLimit::Rate) ++throttled;
      else ++other;
    }
    const long submissions = static_cast<long>(all.size() - seen);
    seen = all.size();
    // Every message accepted exactly once by the account, nothing else refused it.
    EXPECT_EQ(accepted.size(), static_cast<std::size_t>(kMessages));
    for (const auto& [recipient, times] : accepted) EXPECT_EQ(times, 1) << recipient;
    EXPECT_EQ(other, 0);
    // Refusals while learning: a small share (a generous bound, whatever the machine's load).
    EXPECT_LT(throttled, submissions / 4) << throttled << " of " << submissions;
    for (const auto& [line, state] : test::FinalStates(Base + ".out")) EXPECT_EQ(state, "accepted") << "line " << line;
    // Not stopped for throttling; the summary names the rate it settled at, below the limit or near it.
    const std::string json = ReadWhole(Base + ".json");
    EXPECT_NE(json.find("\"stop\": null"), std::string::npos) << json;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(json, m, std::regex("\"rate_auto\": \\{\"start\": [0-9.]+, \"settled\": ([0-9.]+)")))
        << json;
    EXPECT_GT(std::stod(m[1]), 0);
    EXPECT_LE(std::stod(m[1]), kAccountRate * 1.5);
    EXPECT_NE(ReadWhole(Base + ".log").find("rate: "), std::string::npos) << ReadWhole(Base + ".log");
  }
}

// --rate N at exactly the account's limit: the account counts over any one second, and not one
// submission may come over it (a gate that keeps only the average lets a late wake-up's catch-up put
// N+1 into some second, and each refusal then pauses the whole run).
TEST_F(CliRateAuto, AFixedRateAtTheAccountsLimitIsNeverThrottled) {
  constexpr int kAccountRate = 20;
  Start(kAccountRate);
  WriteInput(70);
  EXPECT_EQ(Run({"--rate", std::to_string(kAccountRate), "--window", "10"}), 0) << ReadWhole(Base + ".log");
  long accepted = 0, refused = 0;
  for (const TSimDecision& d : Sim->SubmitDecisions()) (d.Answered && d.NakCode < 0 ? accepted : refused)++;
  EXPECT_EQ(accepted, 70);
  EXPECT_EQ(refused, 0);
}

// An account that refuses every submission: the rate falls to the floor (1/s) at once, and the
// refusals there stop the run as they stop one at a fixed rate (a message refused an 11th time, or
// 20 refusals in a row).
TEST_F(CliRateAuto, AnAccountThatRefusesEverythingStopsTheRunAtTheFloor) {
  Start(0);
  Sim->ThrottleSubmits(1, 4);
  WriteInput(5);
  EXPECT_EQ(Run({"--rate", "auto"}), cli::kExitConnect) << ReadWhole(Base + ".log");
  const std::string json = ReadWhole(Base + ".json");
  EXPECT_NE(json.find("\"stop\": \"throttled\""), std::string::npos) << json;
  for (const auto& [line, state] : test::FinalStates(Base + ".out")) EXPECT_NE(state, "accepted") << "line " << line;
  long refused = 0;
  for (const TSimDecision& d : Sim->SubmitDecisions()) refused += d.NakCode == 4 ? 1 : 0;
  EXPECT_GE(refused, 11);
  EXPECT_NE(ReadWhole(Base + ".log").find("for throttling"), std::string::npos) << ReadWhole(Base + ".log");
}

TEST(CliRateAutoOptions, RateTakesAutoAndRateStartGoesWithIt) {
  const auto parse = [](std::vector<std::string> Args) {
    Args.insert(Args.begin(), {"submit-file", "in.csv"});
    return cli::ParseOptions(Args, nullptr);
  };
  const cli::TOptions automatic = parse({"--rate", "auto", "--rate-start", "25"});
  EXPECT_TRUE(automatic.RateAuto);
  EXPECT_EQ(automatic.Rate, 0);
  EXPECT_EQ(automatic.RateStart, 25);
  EXPECT_NE(cli::ResumeCommand(automatic).find("--rate auto --rate-start 25"), std::string::npos);
  const cli::TOptions fixed = parse({"--rate", "200"});
  EXPECT_FALSE(fixed.RateAuto);
  EXPECT_EQ(fixed.Rate, 200);
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--rate", "fast"}, {"--rate-start", "5"}, {"--rate", "auto", "--rate-start", "0"}}) {
    SCOPED_TRACE(bad[0] + " " + bad[1]);
    EXPECT_THROW(parse(bad), cli::EUsageError);
  }
}

} // namespace
} // namespace tavrel
