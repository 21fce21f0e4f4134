// submit-file killed (SIGKILL) at random moments and resumed until it ends by itself: every message
// reaches the SMSC exactly once, except those the results file lists as unknown (written, never
// answered), which reach it at most once. The simulator's record of what it accepted is the truth.
// Over plain TCP, and again over TLS (the simulator serving TLS, the client on TLS=1).
//
// TAVREL_CRASH_ROUNDS sets the rounds (3 by default; scripts/crash-test.sh runs more), and
// TAVREL_CRASH_SEED the random moments (printed, so that a failing round can be run again).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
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
#include "tests/engine/tls_certificates.h"
#include "tools/smsc_sim/smsc_simulator.h"

namespace tavrel {
namespace {

using test::EnvInt;
using test::FinalStates;
using test::StartClient;

constexpr int kMessages = 3000;
constexpr int kMaxStarts = 60;  // per round: a run that never finishes fails the test

// Runs the client; kills it once KillNow() holds or after KillAfter, unless it ends first. Returns
// its wait status.
int RunClient(const std::vector<std::string>& Args, std::chrono::milliseconds KillAfter,
              const std::function<bool()>& KillNow) {
  const pid_t pid = StartClient(Args);
  const auto until = std::chrono::steady_clock::now() + KillAfter;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (KillNow() || std::chrono::steady_clock::now() >= until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The rounds of kills and resumes against a fresh simulator each, over plain TCP or (Tls) over TLS:
// the simulator serves the test's certificate, the client has TLS=1 and the CA that signed it.
void KillAndResumeRounds(bool Tls) {
  if (Tls) {
    ASSERT_TRUE(test::Certificates().Ok()) << "the openssl command could not make the certificates";
  }
  const int rounds = EnvInt("TAVREL_CRASH_ROUNDS", 3);
  const unsigned seed = static_cast<unsigned>(EnvInt("TAVREL_CRASH_SEED", static_cast<int>(std::random_device{}())));
  std::printf("seed %u, %d rounds\n", seed, rounds);
  std::mt19937 random(seed);
  const std::string base = ::testing::TempDir() + "tavrel_crash_" + std::to_string(::getpid()) + (Tls ? "_tls" : "");
  const std::string input = base + ".csv", results = base + ".out", config = base + ".ini";
  {
    std::ofstream out(input, std::ios::binary);
    out << "recipient,text\n";
    for (int i = 0; i < kMessages; ++i) out << 4915100000000LL + i << ",crash test message " << i << "\n";
  }

  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    TSimConfig simConfig;
    simConfig.Users.push_back({"4477", "secret"});
    simConfig.RecordLimit = 8 * kMessages;
    simConfig.Quiet = true;
    if (Tls) {
      simConfig.TlsCertFile = test::Certificates().Path("good.pem");
      simConfig.TlsKeyFile = test::Certificates().Path("good.key");
    }
    TSmscSimulator sim(simConfig);
    sim.Start();
    {
      std::ofstream settings(config, std::ios::binary);
      settings << "IP=127.0.0.1\nPORT=" << sim.Port() << "\nUSER=4477\nPASSWORD=secret\n";
      if (Tls) settings << "TLS=1\nTLS_CA_FILE=" << test::Certificates().Path("ca.pem") << "\n";
    }
    ::chmod(config.c_str(), 0600);
    std::remove(results.c_str());

    int starts = 0, kills = 0;
    bool finished = false;
    // Some starts are killed at a random time (during the login as well), most once the simulator
    // has seen a random number of further frames (in the middle of the submissions).
    std::uniform_int_distribution<int> killAfter(5, 400);
    std::uniform_int_distribution<int> framesMore(1, kMessages);
    std::uniform_int_distribution<int> byTime(0, 3);
    while (!finished && starts < kMaxStarts) {
      std::vector<std::string> args = {TAVREL_CLI, "--config", config, "--quiet", "submit-file", input,
                                       "--results", results, "--window", "20"};
      // A start killed before it created the results file is started again as new.
      if (starts > 0 && std::ifstream(results).good()) args.push_back("--resume");
      // Later starts are given time to finish: the run must end by itself in the end.
      const bool killing = starts < 8;
      const bool timed = byTime(random) == 0;
      const auto limit = std::chrono::milliseconds(killing && timed ? killAfter(random) : 60000);
      const std::size_t killAt = sim.FrameCount() + static_cast<std::size_t>(framesMore(random));
      const int status = RunClient(args, limit, [&] { return killing && !timed && sim.FrameCount() >= killAt; });
      ++starts;
      if (WIFSIGNALED(status)) {
        ++kills;
        if (std::getenv("TAVREL_CRASH_VERBOSE") != nullptr) {
          long sent = 0, ended = 0;
          for (const auto& [line, state] : FinalStates(results)) (state == "sent" ? sent : ended)++;
          std::printf("  killed after %d ms: %ld lines with a result, %ld sent without one\n",
                      static_cast<int>(limit.count()), ended, sent);
        }
        continue;
      }
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_LE(WEXITSTATUS(status), 1) << "exit status " << WEXITSTATUS(status);
      finished = true;
    }
    ASSERT_TRUE(finished) << starts << " starts";
    std::printf("round %d: %d starts, %d killed\n", round, starts, kills);

    std::map<std::string, int> accepted;  // recipient -> acceptances by the simulator
    for (const auto& f : sim.Frames())
      if (!f.Incoming && f.Result && f.OT == 51 && f.Field(0) == "A")
        ++accepted[f.Field(2).substr(0, f.Field(2).find(':'))];
    const auto states = FinalStates(results);
    int unknown = 0;
    for (int i = 0; i < kMessages; ++i) {
      const std::string recipient = std::to_string(4915100000000LL + i);
      const long line = i + 2;
      const auto st = states.find(line);
      ASSERT_NE(st, states.end()) << "line " << line << " has no result";
      const int times = accepted.count(recipient) ? accepted[recipient] : 0;
      if (st->second == "accepted") {
        EXPECT_EQ(times, 1) << "line " << line;
      } else {
        EXPECT_TRUE(st->second == "sent" || st->second == "unknown" || st->second == "no answer")
            << "line " << line << ": " << st->second;
        EXPECT_LE(times, 1) << "line " << line;
        ++unknown;
      }
    }
    std::printf("round %d: %d messages unknown after the crashes\n", round, unknown);
    sim.Stop();
  }
  std::remove(input.c_str());
  std::remove(results.c_str());
  std::remove(config.c_str());
}

TEST(CliCrash, KilledAndResumedEveryMessageArrivesOnce) { KillAndResumeRounds(false); }

// The same over TLS: a kill in the middle of a record or of the handshake loses nothing that the
// results file claims and sends nothing twice.
TEST(CliCrash, KilledAndResumedOverTlsEveryMessageArrivesOnce) { KillAndResumeRounds(true); }

// Ctrl-C (SIGINT) in the middle of a campaign against a slow SMSC: nothing new is written, the
// answers in flight are waited for and recorded, the file is complete; a second Ctrl-C while
// answers are still awaited ends the program at once.
struct CliInterrupt : ::testing::Test {
  void SetUp() override {
    TSimConfig simConfig;
    simConfig.Users.push_back({"4477", "secret"});
    simConfig.Quiet = true;
    Sim = std::make_unique<TSmscSimulator>(simConfig);
    Sim->Start();
    const std::string base = ::testing::TempDir() + "tavrel_interrupt_" + std::to_string(::getpid());
    Input = base + ".csv";
    Results = base + ".out";
    Config = base + ".ini";
    std::ofstream out(Input, std::ios::binary);
    for (int i = 0; i < 300; ++i) out << 4915100000000LL + i % 3 << ",interrupted " << i << "\n";
    std::remove(Results.c_str());
  }
  void TearDown() override {
    for (const auto& path : {Input, Results, Config}) std::remove(path.c_str());
  }
  pid_t Start(int RecTimeoutMs) {
    std::ofstream(Config, std::ios::binary) << "IP=127.0.0.1\nPORT=" << Sim->Port()
                                            << "\nUSER=4477\nPASSWORD=secret\nREC_TIMEOUT=" << RecTimeoutMs << "\n";
    ::chmod(Config.c_str(), 0600);
    const std::size_t from = Sim->FrameCount();
    const pid_t pid = StartClient({TAVREL_CLI, "--config", Config, "--quiet", "submit-file", Input, "--results",
                                   Results, "--window", "5"});
    EXPECT_GE(Sim->WaitForFrameFrom(from, [](const TSimFrame& f) { return f.Incoming && f.OT == 51; }, 20000), 0);
    return pid;
  }
  // The wait status, or -1 when the client did not end within the bound (it is killed then).
  static int WaitEnd(pid_t Pid, std::chrono::seconds Bound) {
    const auto until = std::chrono::steady_clock::now() + Bound;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
      if (::waitpid(Pid, &status, WNOHANG) == Pid) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(Pid, SIGKILL);
    ::waitpid(Pid, &status, 0);
    return -1;
  }

  std::unique_ptr<TSmscSimulator> Sim;
  std::string Input, Results, Config;
};

TEST_F(CliInterrupt, CtrlCWaitsForTheAnswersInFlightAndClosesTheFile) {
  Sim->SetAnswerDelay(100);
  const pid_t pid = Start(10000);
  ::kill(pid, SIGINT);
  const int status = WaitEnd(pid, std::chrono::seconds(60));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);  // not everything was sent
  const auto states = FinalStates(Results);
  long submits = 0, acks = 0;
  for (const auto& f : Sim->Frames()) {
    submits += f.Incoming && f.OT == 51 ? 1 : 0;
    acks += !f.Incoming && f.Result && f.OT == 51 && f.Field(0) == "A" ? 1 : 0;
  }
  EXPECT_LT(submits, 300);
  // Every message written was answered and has its result; a line taken but not yet written when
  // Ctrl-C came is not sent (nothing leaves after the stop).
  long accepted = 0;
  for (const auto& [line, state] : states) {
    EXPECT_TRUE(state == "accepted" || state == "not sent") << "line " << line << ": " << state;
    accepted += state == "accepted" ? 1 : 0;
  }
  EXPECT_EQ(accepted, submits);
  EXPECT_EQ(acks, submits);
}

// Ctrl-C against an SMSC that answers nothing: not one frame leaves after it, neither a repeat of a
// message written before, nor a long text's next part, nor a message waiting for room, whatever
// the repeat settings; the run ends by itself (one Ctrl-C) once the answers owed are overdue, and
// every message written has its result in the file.
TEST_F(CliInterrupt, CtrlCStopsEveryWriteAtOnce) {
  const struct {
    const char* Name;
    const char* Settings;  // config lines
    int TextLength;        // 320: three parts
    int Window;
  } cases[] = {
      {"repeats due", "REPEAT_COUNT=3\nREPEAT_TIMEOUT=50\n", 10, 5},
      {"repeats until answered", "REPEAT_COUNT=0\nREPEAT_TIMEOUT=50\n", 10, 5},
      {"three-part texts", "REPEAT_COUNT=3\nREPEAT_TIMEOUT=50\n", 320, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      std::ofstream out(Input, std::ios::binary | std::ios::trunc);
      for (int i = 0; i < 30; ++i) out << 4915100000000LL + i % 3 << "," << std::string(c.TextLength, 'a' + i % 26) << "\n";
    }
    std::remove(Results.c_str());
    for (int i = 0; i < 3; ++i) Sim->DropSubmits(std::to_string(4915100000000LL + i), 1000);  // never answered
    std::ofstream(Config, std::ios::binary | std::ios::trunc)
        << "IP=127.0.0.1\nPORT=" << Sim->Port() << "\nUSER=4477\nPASSWORD=secret\nREC_TIMEOUT=1500\n" << c.Settings;
    ::chmod(Config.c_str(), 0600);
    const std::size_t from = Sim->FrameCount();
    const pid_t pid = StartClient({TAVREL_CLI, "--config", Config, "--quiet", "submit-file", Input, "--results",
                                   Results, "--window", std::to_string(c.Window)});
    const auto submit = [](const TSimFrame& f) { return f.Incoming && f.OT == 51; };
    ASSERT_GE(Sim->WaitForFrameFrom(from, submit, 20000), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the window is full, nothing answered
    const auto written = [&] {
      long n = 0;
      const auto frames = Sim->Frames();
      for (std::size_t i = from; i < frames.size(); ++i) n += submit(frames[i]) ? 1 : 0;
      return n;
    };
    const long before = written();
    ASSERT_EQ(before, c.Window);
    ::kill(pid, SIGINT);
    const int status = WaitEnd(pid, std::chrono::seconds(30));
    ASSERT_TRUE(WIFEXITED(status)) << "one Ctrl-C did not end the run";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(written(), before) << "frames written after Ctrl-C";
    const auto states = FinalStates(Results);
    EXPECT_FALSE(states.empty());
    for (const auto& [line, state] : states) EXPECT_EQ(state, "unknown") << "line " << line;
    Sim->ClearFaults();
  }
}

TEST_F(CliInterrupt, ASecondCtrlCEndsAtOnce) {
  for (int i = 0; i < 3; ++i) Sim->DropSubmits(std::to_string(4915100000000LL + i), 1000);  // never answered
  const pid_t pid = Start(600000);
  ::kill(pid, SIGINT);
  // The first one waits for answers that never come; the second ends the program.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(pid, SIGINT);
  const int status = WaitEnd(pid, std::chrono::seconds(20));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
  // What was written is there: each message the SMSC saw has its "sent" line.
  long submits = 0;
  for (const auto& f : Sim->Frames()) submits += f.Incoming && f.OT == 51 ? 1 : 0;
  EXPECT_GE(static_cast<long>(FinalStates(Results).size()), submits);
}

} // namespace
} // namespace tavrel

namespace tavrel {
namespace {

// The SMSC drops the link in the middle of a campaign: the client logs in again and goes on with the
// lines not yet written, never writing one twice. Then the SMSC goes away for good, and Ctrl-C ends
// the wait for a new session at once.
TEST_F(CliInterrupt, ADroppedLinkIsRebuiltAndCtrlCEndsAReconnectWait) {
  {
    std::ofstream out(Input, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < 300; ++i) out << 4915100000000LL + i << ",relinked " << i << "\n";
  }
  std::ofstream(Config, std::ios::binary) << "IP=127.0.0.1\nPORT=" << Sim->Port()
                                          << "\nUSER=4477\nPASSWORD=secret\nREC_TIMEOUT=5000\nRECONNECT_TIMEOUT=60\n";
  ::chmod(Config.c_str(), 0600);
  const pid_t pid = StartClient({TAVREL_CLI, "--config", Config, "--quiet", "submit-file", Input, "--results",
                                 Results, "--window", "5", "--rate", "50"});
  const auto submitTo = [](long long n) {
    return [n](const TSimFrame& f) { return f.Incoming && f.OT == 51 && f.Field(0) == std::to_string(n); };
  };
  ASSERT_TRUE(Sim->WaitForFrame(submitTo(4915100000000LL + 20), 20000));
  Sim->AbortConnections();
  // A new login, and submissions again, on the next connection.
  ASSERT_TRUE(Sim->WaitForFrame([](const TSimFrame& f) { return f.Incoming && f.OT == 60 && f.Connection == 2; }, 20000));
  ASSERT_TRUE(Sim->WaitForFrame([](const TSimFrame& f) { return f.Incoming && f.OT == 51 && f.Connection == 2; }, 20000));
  Sim->Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the wait for a new session
  ::kill(pid, SIGINT);
  const int status = WaitEnd(pid, std::chrono::seconds(20));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);  // not everything was sent

  std::map<std::string, int> written, acked;
  for (const auto& f : Sim->Frames()) {
    if (f.Incoming && f.OT == 51) ++written[f.Field(0)];
    if (!f.Incoming && f.Result && f.OT == 51 && f.Field(0) == "A") ++acked[f.Field(2).substr(0, f.Field(2).find(':'))];
  }
  for (const auto& [recipient, n] : written) EXPECT_EQ(n, 1) << recipient << " written again";
  long accepted = 0;
  for (const auto& [line, state] : FinalStates(Results)) {
    const std::string recipient = std::to_string(4915100000000LL + line - 1);
    SCOPED_TRACE("line " + std::to_string(line) + ": " + state);
    if (state == "accepted") {
      ++accepted;
      EXPECT_EQ(acked[recipient], 1);
    } else if (state == "not sent") {
      EXPECT_EQ(written.count(recipient), 0u);
    } else {
      EXPECT_EQ(state, "unknown");  // written, the link went before its answer
    }
  }
  EXPECT_GT(accepted, 20);
}

} // namespace
} // namespace tavrel

namespace tavrel {
namespace {

// Input from a pipe or a FIFO whose writer keeps it open: each line goes out as soon as it is
// written, its result is in the results file as soon as the SMSC answered, and Ctrl-C ends the
// run while the input is still open.
struct CliStream : CliInterrupt {
  pid_t StartReading(const std::string& InputArg, int StdIn = -1) {
    std::ofstream(Config, std::ios::binary | std::ios::trunc)
        << "IP=127.0.0.1\nPORT=" << Sim->Port() << "\nUSER=4477\nPASSWORD=secret\n";
    ::chmod(Config.c_str(), 0600);
    std::remove(Results.c_str());
    return StartClient({TAVREL_CLI, "--config", Config, "--quiet", "submit-file", InputArg, "--results", Results}, StdIn);
  }
  // Waits (generously) until the results file holds Count lines with the result Word.
  bool WaitForResults(const std::string& Word, long Count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      long n = 0;
      for (const auto& [line, state] : FinalStates(Results)) n += state == Word ? 1 : 0;
      if (n >= Count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  static void WriteLines(int Fd, int From, int Count) {
    std::string text;
    for (int i = From; i < From + Count; ++i) text += std::to_string(4915100000000LL + i) + ",streamed " + std::to_string(i) + "\n";
    ASSERT_EQ(::write(Fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
};

TEST_F(CliStream, APipeThatStaysOpenIsSentLineByLineAndCtrlCEndsTheRun) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);  // the client holds no write end of its own
  const pid_t pid = StartReading("-", fds[0]);
  ::close(fds[0]);
  WriteLines(fds[1], 0, 2);
  // Two lines, far fewer than a window: they go out and are journalled while the pipe stays open.
  EXPECT_TRUE(WaitForResults("accepted", 2)) << "lines of an open pipe were not sent";
  WriteLines(fds[1], 2, 1);
  EXPECT_TRUE(WaitForResults("accepted", 3));
  ::kill(pid, SIGINT);
  const int status = WaitEnd(pid, std::chrono::seconds(20));
  ::close(fds[1]);
  ASSERT_TRUE(WIFEXITED(status)) << "Ctrl-C did not end a run reading an open pipe";
  EXPECT_EQ(WEXITSTATUS(status), 1);  // the input did not end
  EXPECT_EQ(FinalStates(Results).size(), 3u);
}

// A resumed run reads the lines its results file knows before it connects: Ctrl-C ends that read
// too while the pipe's writer has not written them yet.
TEST_F(CliStream, CtrlCEndsAResumedRunWaitingForItsInput) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);  // the client holds no write end of its own
  pid_t pid = StartReading("-", fds[0]);
  ::close(fds[0]);
  WriteLines(fds[1], 0, 2);
  ::close(fds[1]);
  ASSERT_TRUE(WIFEXITED(WaitEnd(pid, std::chrono::seconds(20))));
  ASSERT_EQ(FinalStates(Results).size(), 2u);

  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);  // the client holds no write end of its own
  pid = StartClient({TAVREL_CLI, "--config", Config, "--quiet", "submit-file", "-", "--results", Results, "--resume"},
                    fds[0]);
  ::close(fds[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // waiting for the first line
  ::kill(pid, SIGINT);
  const int status = WaitEnd(pid, std::chrono::seconds(20));
  ::close(fds[1]);
  ASSERT_TRUE(WIFEXITED(status)) << "Ctrl-C did not end the wait for the input";
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_EQ(FinalStates(Results).size(), 2u);
}

TEST_F(CliStream, AFifoKilledMidwayHasTheResultOfEveryMessageTheSmscAccepted) {
  const std::string fifo = Input + ".fifo";
  std::remove(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const pid_t pid = StartReading(fifo);
  const int writer = ::open(fifo.c_str(), O_WRONLY);  // waits for the client to open it
  ASSERT_GE(writer, 0);
  WriteLines(writer, 0, 10);
  const bool journalled = WaitForResults("accepted", 10);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(writer);
  std::remove(fifo.c_str());
  EXPECT_TRUE(journalled) << "results of a FIFO's lines were held back";
  // What the SMSC accepted and what the file says agree, after the kill too.
  long acks = 0;
  for (const auto& f : Sim->Frames()) acks += !f.Incoming && f.Result && f.OT == 51 && f.Field(0) == "A" ? 1 : 0;
  EXPECT_EQ(acks, 10);
  const auto states = FinalStates(Results);
  EXPECT_EQ(states.size(), 10u);
  for (const auto& [line, state] : states) EXPECT_EQ(state, "accepted") << "line " << line;
}

} // namespace
} // namespace tavrel
