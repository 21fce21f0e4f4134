// tavrel-cli against the SMSC simulator: a submit prints the time stamp and the notification that
// follows; a refused login is reported with its EMI error and a non-zero exit code.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#ifdef __linux__
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tools/emi_cli/cli_session.h"
#include "tools/emi_cli/core_dumps.h"
#include "tools/smsc_sim/smsc_simulator.h"

namespace tavrel::cli {
namespace {

struct CliRun : ::testing::Test {
  void SetUp() override {
    TSimConfig config;
    config.Users.push_back({"4477", "secret"});
    Sim = std::make_unique<TSmscSimulator>(config);
    Sim->Start();
    Options.Params.SetValue("IP", "127.0.0.1");
    Options.Params.SetValue("PORT", std::to_string(Sim->Port()));
    Options.Params.SetValue("USER", "4477");
    Options.Params.SetValue("PASSWORD", "secret");
  }
  int Run() { return RunCommand(Options, Out, Err, Stop); }

  std::unique_ptr<TSmscSimulator> Sim;
  TOptions Options;
  std::ostringstream Out, Err;
  std::atomic<bool> Stop{false};
};

TEST_F(CliRun, SubmitPrintsTheTimeStampAndTheNotification) {
  Options.Command = TCommand::Submit;
  Options.To = "4915188888888";
  Options.Message = "hello";
  Options.NT = 7;
  Options.WaitSeconds = 2;
  EXPECT_EQ(Run(), 0) << Err.str();
  const std::string out = Out.str();
  EXPECT_NE(out.find("submitted: SMSC time stamp 20"), std::string::npos) << out;
  EXPECT_NE(out.find("notification for #4477 about +4915188888888: delivered (status 0 reason 0)"), std::string::npos)
      << out;
  EXPECT_NE(out.find("\ndelivered\n"), std::string::npos) << out;
  // Quiet by default: results only, no frame trace.
  EXPECT_EQ(out.find("sent: "), std::string::npos) << out;
  EXPECT_EQ(Err.str().find("sent: "), std::string::npos) << Err.str();
}

TEST_F(CliRun, VerboseShowsEveryFrameOnStandardErrorThePasswordMasked) {
  Options.Command = TCommand::Test;
  Options.Verbose = true;
  EXPECT_EQ(Run(), 0) << Err.str();
  EXPECT_NE(Err.str().find("sent: <STX>00/"), std::string::npos) << Err.str();
  EXPECT_EQ(Err.str().find("736563726574"), std::string::npos) << Err.str();
  EXPECT_EQ(Out.str(), "connection test: ok\n");
}

// submit --nt says what became of the message, in words, and its exit status says whether it was
// delivered; it returns as soon as the final notification is in.
TEST_F(CliRun, SubmitWithNotificationsTellsWhatBecameOfTheMessage) {
  struct TCase {
    int Status, Reason;
    int NT;
    double Wait;
    int Exit;
    const char* Says;
  };
  const TCase cases[] = {
      {0, 0, 1, 60, kExitOk, "\ndelivered\n"},
      {2, 107, 3, 60, kExitIncomplete, ": not delivered: reason 107 (status 2 reason 107)"},
      {2, 107, 3, 60, kExitIncomplete, "\nnot delivered: reason 107\n"},
      {1, 0, 7, 2, kExitIncomplete, "\nno final notification within 2 s\n"},  // buffered, then nothing
      {0, 0, 2, 1, kExitOk, "submitted: SMSC time stamp"},                      // only "not delivered" asked for
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Says);
    Sim->SetNotification(c.Status, c.Reason);
    Options.Command = TCommand::Submit;
    Options.Quiet = true;
    Options.To = "4915188888888";
    Options.Message = "hello";
    Options.NT = c.NT;
    Options.WaitSeconds = c.Wait;
    Out.str("");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(), c.Exit) << Out.str() << Err.str();
    EXPECT_NE(Out.str().find(c.Says), std::string::npos) << Out.str();
    // The final notification ends the wait: nowhere near the 60 s asked for.
    if (c.Wait == 60) EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  }
}

TEST_F(CliRun, RefusedLoginIsReportedWithItsCode) {
  Options.Command = TCommand::Test;
  Options.Quiet = true;
  Options.Params.SetValue("PASSWORD", "wrong");
  EXPECT_EQ(Run(), kExitConnect);
  EXPECT_EQ(Err.str(), "error: the SMSC refused the login: 07-Authentication failure (EMI error 7)\n");
}

// IP may be a host name, as operators hand them out; one that does not resolve is named as such.
TEST_F(CliRun, TheSmscMayBeNamedByItsHostName) {
  Options.Command = TCommand::Test;
  Options.Quiet = true;
  Options.Params.SetValue("IP", "localhost");
  EXPECT_EQ(Run(), kExitOk) << Err.str();
  Options.Params.SetValue("IP", "no-such-smsc.invalid");
  EXPECT_EQ(Run(), kExitConnect);
  EXPECT_EQ(Err.str().rfind("error: cannot connect to the SMSC at no-such-smsc.invalid:" + std::to_string(Sim->Port()) +
                                ": cannot find the host 'no-such-smsc.invalid': ",
                            0),
            0u)
      << Err.str();
}

#ifdef __linux__
// A process holding the password leaves no core dump that shows it, unless debugging asks for one.
// Each case runs in a child: the switch cannot be turned back on in this process.
TEST(CliCoreDumps, AProcessHoldingThePasswordIsNotDumpable) {
  for (const bool debug : {false, true}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const bool off = KeepOutOfCoreDumps(debug);
      ::_exit(off == (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0) ? (off ? 10 : 11) : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), debug ? 11 : 10) << (debug ? "debug" : "default");
  }
}
#endif

} // namespace
} // namespace tavrel::cli
