// The whole promise of submit-file, run the way a user meets it: the program against an SMSC that
// misbehaves at random (throttling, unanswered submissions, answers reversed and late, the link
// reset), interrupted by Ctrl-C or killed at random moments and resumed until it ends by itself.
// Afterwards every line of the results file must agree with the simulator's own record of what it
// decided: accepted exactly once, refused never (nothing is refused here), not sent only when no
// frame of the message was ever taken, unknown only for a message taken at most once, and (where
// notifications are asked for) delivered or not delivered as the SMSC's notifications said.
//
// TAVREL_CHAOS_ROUNDS sets the rounds (3 here; scripts/chaos-test.sh runs more) and
// TAVREL_CHAOS_SEED the first round's seed (1 here; round r uses seed + r), so a failing round can be
// run again as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/cli/client_process.h"
#include "tools/smsc_sim/smsc_simulator.h"

namespace tavrel {
namespace {

constexpr int kMessages = 240;
constexpr int kMaxStarts = 40;  // per round: a campaign that never finishes fails the test
constexpr long long kFirstRecipient = 4915200000000LL;

using test::EnvInt;
using test::FinalStates;
using test::StartClient;

int PartsOf(int I) { return I % 10 == 9 ? 3 : 1; }  // every tenth message is a three-part text

std::string TextOf(int I) {
  return PartsOf(I) == 3 ? std::string(320, static_cast<char>('a' + I % 26)) : "chaos " + std::to_string(I);
}

struct TRoundResult {
  int Starts = 0, Interrupted = 0, Killed = 0, Resets = 0, Unknown = 0;
  bool Notifications = false;
  std::map<std::string, int> Finals;  // final results by word
};

void RunRound(unsigned Seed, const std::string& Base, TRoundResult& Out) {
  std::mt19937 random(Seed);
  const auto chance = [&random](double P) { return std::bernoulli_distribution(P)(random); };
  const auto pick = [&random](int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(random); };
  const std::string input = Base + ".csv", results = Base + ".out", config = Base + ".ini";
  {
    std::ofstream out(input, std::ios::binary);
    for (int i = 0; i < kMessages; ++i) out << kFirstRecipient + i << "," << TextOf(i) << "\n";
  }
  TSimConfig simConfig;
  simConfig.Users.push_back({"4477", "secret"});
  simConfig.RecordLimit = 0;  // the decisions are the record here
  simConfig.Quiet = true;
  TSmscSimulator sim(simConfig);
  sim.Start();
  std::ofstream(config, std::ios::binary) << "IP=127.0.0.1\nPORT=" << sim.Port()
                                          << "\nUSER=4477\nPASSWORD=secret\nREC_TIMEOUT=800\nREPEAT_TIMEOUT=50\n"
                                             "REPEAT_COUNT=2\nRECONNECT_TIMEOUT=1\n";
  ::chmod(config.c_str(), 0600);
  std::remove(results.c_str());
  std::remove((results + ".key").c_str());

  // Half the campaigns ask for notifications; every third one says "not delivered".
  const bool notify = chance(0.5);
  Out.Notifications = notify;
  bool finished = false;
  while (!finished && Out.Starts < kMaxStarts) {
    // Faults for this start; the last starts get none, so that the campaign can end.
    const bool hostile = Out.Starts < 12;
    sim.ClearFaults();
    if (notify) sim.SetOddNotification(3, 2, 5);
    if (hostile) {
      const int throttle[] = {0, 0, 0, 7, 3};
      sim.ThrottleSubmits(throttle[pick(0, 4)], 4);
      sim.SetReverseAnswers(chance(0.5));
      sim.SetAnswerDelay(static_cast<std::uint32_t>(pick(0, 2) * 20));
      for (int k = pick(0, 6); k > 0; --k) sim.DropSubmits(std::to_string(kFirstRecipient + pick(0, kMessages - 1)), 1);
    }
    // What happens to this start once the simulator has seen a random number of further frames.
    enum class TAct { None, CtrlC, Kill, Reset } act = TAct::None;
    if (hostile) act = static_cast<TAct>(Out.Starts < 6 ? pick(1, 3) : pick(0, 3));
    const std::size_t at = sim.FrameCount() + static_cast<std::size_t>(pick(1, kMessages));
    const int windows[] = {1, 5, 20};
    std::vector<std::string> args = {TAVREL_CLI, "--config", config, "--quiet", "submit-file", input,
                                     "--results", results, "--window", std::to_string(windows[pick(0, 2)])};
    if (notify) args.insert(args.end(), {"--nt", "1", "--wait", "3"});
    if (std::ifstream(results).good()) args.push_back("--resume");
    const pid_t pid = StartClient(args);
    ASSERT_GT(pid, 0);
    ++Out.Starts;
    bool signalled = false;
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      if (!signalled && act != TAct::None && sim.FrameCount() >= at) {
        signalled = true;
        if (act == TAct::CtrlC) ::kill(pid, SIGINT), ++Out.Interrupted;
        if (act == TAct::Kill) ::kill(pid, SIGKILL), ++Out.Killed;
        if (act == TAct::Reset) sim.AbortConnections(), ++Out.Resets, signalled = false, act = TAct::None;
      }
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "a start did not end within two minutes (seed " << Seed << ")";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFSIGNALED(status)) {
      ASSERT_EQ(WTERMSIG(status), SIGKILL) << "seed " << Seed;
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    // 0 or 1: the run ended (by itself, or after its Ctrl-C); 3: the link or the account made it
    // stop, and it is resumed like any other.
    ASSERT_TRUE(code == 0 || code == 1 || code == 3) << "exit status " << code << " (seed " << Seed << ")";
    finished = !signalled && code != 3;
  }
  ASSERT_TRUE(finished) << Out.Starts << " starts (seed " << Seed << ")";

  // The simulator's record is the truth: per recipient, the submissions it took (acknowledged, or
  // taken without an answer) and those it refused for throttling.
  std::map<std::string, int> acked, taken, failed;
  for (const auto& d : sim.SubmitDecisions()) {
    if (d.NakCode == -1) ++taken[d.Recipient];
    if (d.Answered && d.NakCode == -1) ++acked[d.Recipient];
    if (d.Answered && d.NakCode == -1 && d.NotifyStatus == 2) ++failed[d.Recipient];
  }
  const auto states = FinalStates(results);
  for (int i = 0; i < kMessages; ++i) {
    const std::string recipient = std::to_string(kFirstRecipient + i);
    const long line = i + 1;
    SCOPED_TRACE("seed " + std::to_string(Seed) + ", line " + std::to_string(line));
    const auto st = states.find(line);
    ASSERT_NE(st, states.end()) << "no result";
    ++Out.Finals[st->second];
    const int parts = PartsOf(i);
    const int a = acked.count(recipient) ? acked[recipient] : 0;
    const int t = taken.count(recipient) ? taken[recipient] : 0;
    EXPECT_LE(a, parts) << "acknowledged more often than it has parts: sent twice";
    const int f = failed.count(recipient) ? failed[recipient] : 0;
    if (st->second == "accepted" || st->second == "no notification" || st->second == "buffered") {
      EXPECT_EQ(a, parts);
    } else if (st->second == "delivered") {
      EXPECT_EQ(a, parts);
      EXPECT_EQ(f, 0) << "the SMSC said a part was not delivered";
    } else if (st->second == "not delivered") {
      EXPECT_EQ(a, parts);
      EXPECT_GT(f, 0) << "the SMSC said every part was delivered";
    } else if (st->second == "not sent") {
      // A campaign that ended by itself sent every line it could: a message the link took before
      // it was written goes out on the next session.
      ADD_FAILURE() << "not sent at the end of a campaign that ended by itself";
      EXPECT_EQ(t, 0) << "a message the SMSC took is said not to be sent";
    } else {
      EXPECT_TRUE(st->second == "unknown" || st->second == "no answer" || st->second == "sent") << st->second;
      ++Out.Unknown;
    }
  }
  sim.Stop();
  for (const auto& path : {input, results, config, results + ".key"}) std::remove(path.c_str());
}

TEST(CliChaos, EveryResultAgreesWithWhatTheSmscDecided) {
  const int rounds = EnvInt("TAVREL_CHAOS_ROUNDS", 3);
  const int first = EnvInt("TAVREL_CHAOS_SEED", 1);
  const std::string base = ::testing::TempDir() + "tavrel_chaos_" + std::to_string(::getpid());
  int held = 0;
  for (int r = 0; r < rounds; ++r) {
    const unsigned seed = static_cast<unsigned>(first + r);
    TRoundResult result;
    RunRound(seed, base, result);
    if (::testing::Test::HasFailure()) break;
    ++held;
    std::string finals;
    for (const auto& [word, n] : result.Finals) finals += (finals.empty() ? "" : ", ") + word + " " + std::to_string(n);
    std::printf("seed %u%s: %d starts (%d Ctrl-C, %d killed, %d link resets); %s\n", seed,
                result.Notifications ? " (notifications)" : "", result.Starts, result.Interrupted, result.Killed,
                result.Resets, finals.c_str());
    std::fflush(stdout);
  }
  std::printf("held for %d of %d rounds\n", held, rounds);
}

} // namespace
} // namespace tavrel
