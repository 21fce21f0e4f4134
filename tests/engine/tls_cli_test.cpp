// tavrel-cli itself over TLS: the settings given as a user gives them (--set, a config file), a
// submit and a windowed campaign accepted by the simulator serving TLS, and a refusal that is one
// error line on standard error with the connection's exit status.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tls_certificates.h"
#include "tools/smsc_sim/smsc_simulator.h"

namespace tavrel::test {
namespace {

// Exit stays -1 when the pipes cannot be made or the program dies by a signal; 127 means the exec
// itself failed.
struct TRun {
  int Exit = -1;
  std::string Out, Err;
};

// Reads until end of file or a read error, then closes fd. End of file comes only once every copy
// of the pipe's write end is closed, in the child and in the parent.
std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// The program with the password in its environment, where it takes it from.
TRun RunCli(const std::vector<std::string>& Args) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  std::vector<std::string> argv = {TAVREL_CLI};
  argv.insert(argv.end(), Args.begin(), Args.end());
  // av and ev point into the strings of argv and env, so neither vector may change after this.
  // Both are built before the fork, which leaves the child only plain system calls between fork
  // and exec.
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TAVREL_PASSWORD=secret"};
  for (auto& e : env) ev.push_back(e.data());
  ev.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // The duplicates on standard output and standard error stay open; the four original
    // descriptors are of no more use to the program.
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    ::execve(av[0], av.data(), ev.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  TRun r;
  // Both pipes are drained at once: read one after the other, a program that fills the error pipe
  // would block while this side still waits for the end of its output.
  std::thread errReader([&] { r.Err = ReadAll(err[0]); });
  r.Out = ReadAll(out[0]);
  errReader.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class TlsCliTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Certificates().Ok()) << "the openssl command could not make the certificates";
    TSimConfig config;
    config.Users.push_back({"4477", "secret"});
    config.TlsCertFile = Certificates().Path("good.pem");
    config.TlsKeyFile = Certificates().Path("good.key");
    Sim = std::make_unique<TSmscSimulator>(config);
    Sim->Start();
  }
  void TearDown() override { Sim->Stop(); }

  // The options come before the subcommand, which each test appends. Extra is one more NAME=value
  // pair, placed last.
  std::vector<std::string> Settings(const std::string& Extra = std::string()) const {
    std::vector<std::string> s = {"--set", "IP=127.0.0.1", "--set", "PORT=" + std::to_string(Sim->Port()),
                                  "--set", "USER=4477", "--set", "TLS=1",
                                  "--set", "TLS_CA_FILE=" + Certificates().Path("ca.pem")};
    if (!Extra.empty()) s.insert(s.end(), {"--set", Extra});
    return s;
  }

  std::unique_ptr<TSmscSimulator> Sim;
};

TEST_F(TlsCliTest, SubmitOverTls) {
  std::vector<std::string> args = Settings();
  args.insert(args.end(), {"submit", "--to", "0611", "--text", "over TLS"});
  const TRun r = RunCli(args);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Out.find("submitted: SMSC time stamp"), std::string::npos) << r.Out;
  ASSERT_EQ(Sim->SubmitTexts().size(), 1u);
  EXPECT_EQ(Sim->SubmitTexts()[0].Text, "over TLS");
}

TEST_F(TlsCliTest, CampaignThroughTheWindowOverTls) {
  const std::string input = ::testing::TempDir() + "tls_campaign.csv";
  {
    // The inner scope closes the stream, so all rows are on disk before the program opens the
    // file.
    std::ofstream csv(input);
    // Recipients run from 061000 to 061039, so all 40 differ.
    for (int i = 0; i < 40; ++i) csv << "06" << (1000 + i) << ",message " << i << "\n";
  }
  std::vector<std::string> args = Settings();
  args.insert(args.end(), {"submit-file", input, "--window", "10"});
  const TRun r = RunCli(args);
  EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
  EXPECT_EQ(Sim->SubmitDecisions().size(), 40u);
}

TEST_F(TlsCliTest, RefusedCertificateIsOneErrorLine) {
  std::vector<std::string> args = Settings("TLS_SERVER_NAME=smsc.example.com");
  args.insert(args.end(), {"submit", "--to", "0611", "--text", "never sent"});
  const TRun r = RunCli(args);
  EXPECT_EQ(r.Exit, 3) << r.Err;  // could not connect
  std::string errorLines;
  // Adds one "x" per "error: " found, stepping over its 7 characters; two error lines would give
  // "xx".
  for (std::size_t at = 0; (at = r.Err.find("error: ", at)) != std::string::npos; at += 7) errorLines += "x";
  EXPECT_EQ(errorLines, "x") << r.Err;
  EXPECT_NE(r.Err.find("certificate for localhost, 127.0.0.1 does not match smsc.example.com"), std::string::npos)
      << r.Err;
  EXPECT_TRUE(Sim->SubmitTexts().empty());
}

} // namespace
} // namespace tavrel::test
