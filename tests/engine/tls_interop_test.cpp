// TLS against a stack this project did not write: the plain simulator behind stunnel, which ends TLS
// with OpenSSL's own server code and its own record sizes, alerts and session tickets. The engine,
// set up as a host sets it (TLS=1, TLS_CA_FILE), logs in, submits, receives a delivery, keeps the
// session alive, and rebuilds it by itself when stunnel is stopped and started again on the same
// port; tavrel-cli submits through the same tunnel. Once with stunnel pinned to TLS 1.2 and once to
// TLS 1.3. POSIX only (stunnel and the CLI are programs).
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connection/logger.h"
#include "emi/emi_session_keeper.h"
#include "platform/dispatcher.h"
#include "platform/socket.h"
#include "line_logger.h"
#include "tls_certificates.h"
#include "tools/smsc_sim/smsc_simulator.h"

namespace tavrel::test {
namespace {

constexpr std::uint32_t kWait = 30000;

// Starts tavrel-cli with the password in its environment, where it takes it from.
pid_t StartClient(const std::vector<std::string>& Args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::setenv("TAVREL_PASSWORD", "secret", 1);
    std::FILE* out = std::freopen("/dev/null", "w", stdout);
    (void)out;
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// True while something listens on 127.0.0.1:Port (the kernel's table: no probe connection, which
// stunnel would take as a client).
bool Listening(std::uint16_t Port) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", Port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state;
    fields >> slot >> address >> remote >> state;
    if (address == local && state == "0A") return true;  // 0A: LISTEN
  }
  return false;
}

std::uint16_t FreePort() {
  TListenSocket probe("127.0.0.1", 0);
  return probe.Port();
}

// stunnel in the foreground as a TLS server on 127.0.0.1:Port with the test's certificate, passing
// the plain bytes on to Target; it offers one TLS version only. Stop and Start again keep the port.
class TStunnel {
public:
  TStunnel(std::uint16_t Port, std::uint16_t Target, const std::string& Version)
      : FPort(Port), FBase(::testing::TempDir() + "tavrel_stunnel_" + std::to_string(::getpid()) + "_" + Version) {
    std::ofstream(FBase + ".conf") << "foreground = yes\n"
                                   << "pid =\n"
                                   << "debug = 5\n"
                                   << "[smsc]\n"
                                   << "accept = 127.0.0.1:" << Port << "\n"
                                   << "connect = 127.0.0.1:" << Target << "\n"
                                   << "cert = " << Certificates().Path("good.pem") << "\n"
                                   << "key = " << Certificates().Path("good.key") << "\n"
                                   << "sslVersionMin = " << Version << "\n"
                                   << "sslVersionMax = " << Version << "\n";
  }
  ~TStunnel() {
    Stop();
    std::remove((FBase + ".conf").c_str());
    std::remove((FBase + ".log").c_str());
  }
  TStunnel(const TStunnel&) = delete;
  TStunnel& operator=(const TStunnel&) = delete;

  // "" once it listens; else why not (with its log).
  std::string Start() {
    const std::string conf = FBase + ".conf", log = FBase + ".log";
    FPid = ::fork();
    if (FPid == 0) {
      std::FILE* out = std::freopen(log.c_str(), "a", stderr);
      if (out != nullptr) ::dup2(STDERR_FILENO, STDOUT_FILENO);
      ::execlp("stunnel", "stunnel", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (FPid < 0) return "fork failed";
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    while (std::chrono::steady_clock::now() < until) {
      if (Listening(FPort)) return std::string();
      int status = 0;
      if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = -1;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
          return "stunnel is not installed (scripts/install-deps.sh installs stunnel4)";
        return "stunnel ended at its start:\n" + Log();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "stunnel does not listen on port " + std::to_string(FPort) + ":\n" + Log();
  }

  // Ends it (SIGTERM) and waits: its connections end with it.
  void Stop() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    int status = 0;
    ::waitpid(FPid, &status, 0);
    FPid = -1;
  }

  std::string Log() const {
    std::ifstream in(FBase + ".log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

private:
  const std::uint16_t FPort;
  const std::string FBase;  // the config and log files: FBase.conf, FBase.log
  pid_t FPid = -1;          // the running stunnel, -1 when none
};

struct TVersionCase {
  const char* Name;
  const char* Stunnel;     // stunnel's name of the one version it offers
  const char* Negotiated;  // what the engine then logs
};

class TlsInterop : public ::testing::TestWithParam<TVersionCase> {
protected:
  void SetUp() override {
    ASSERT_TRUE(Certificates().Ok()) << "the openssl command could not make the certificates";
    TSimConfig config;
    config.Users.push_back({"4477", "secret"});
    Sim = std::make_unique<TSmscSimulator>(config);
    Sim->Start();
  }
  void TearDown() override {
    Keeper.reset();
    Tunnel.reset();
    Sim->Stop();
  }

  int ClientFrames(int ot, int connection = 0) const {
    int n = 0;
    for (const auto& f : Sim->Frames())
      n += f.Incoming && f.OT == ot && (connection == 0 || f.Connection == connection) ? 1 : 0;
    return n;
  }
  int LastConnection() const {
    int last = 0;
    for (const auto& f : Sim->Frames()) last = std::max(last, f.Connection);
    return last;
  }
  bool Pump(const std::function<bool()>& until) { return Main->RunUntil(until, kWait); }

  std::shared_ptr<TDispatcher> Main = TDispatcher::ForCurrentThread();
  std::unique_ptr<TSmscSimulator> Sim;
  std::unique_ptr<TStunnel> Tunnel;
  TOwned<TEMISessionKeeper> Keeper;
  TLineLogger* Log = nullptr;  // owned by the engine
};

TEST_P(TlsInterop, SessionThroughStunnelLivesAndComesBack) {
  const TVersionCase c = GetParam();
  const std::uint16_t port = FreePort();
  Tunnel = std::make_unique<TStunnel>(port, static_cast<std::uint16_t>(Sim->Port()), c.Stunnel);
  ASSERT_EQ(Tunnel->Start(), "");

  Keeper = MakeOwned<TEMISessionKeeper>(nullptr);
  TEMIClient& e = *Keeper->Engine();
  const std::map<std::string, std::string> params = {
      {"IP", "127.0.0.1"}, {"PORT", std::to_string(port)}, {"USER", "4477"}, {"PASSWORD", "secret"},
      {"TLS", "1"}, {"TLS_CA_FILE", Certificates().Path("ca.pem")},
      {"SMT_KEEPALIVE_INTERVAL", "1"}, {"RECONNECT_TIMEOUT", "1"}, {"REC_TIMEOUT", "5000"}};
  for (const auto& [name, value] : params) e.SetParam(name, value);
  Log = new TLineLogger(Keeper->Engine());
  Log->Open();
  e.SetLogger(Log);
  std::atomic<int> deliveries{0};
  e.OnRxCommand = [&](TComponent*, std::uint8_t ot, std::uint8_t, bool result, const std::string&) {
    if (ot == 52 && !result) ++deliveries;
  };

  // Login and submit.
  try {
    Keeper->SetActive(true);
  } catch (const std::exception& error) {
    FAIL() << error.what() << "\nstunnel:\n" << Tunnel->Log();
  }
  EXPECT_TRUE(Log->Has(std::string("TLS session with 127.0.0.1: ") + c.Negotiated)) << Tunnel->Log();
  EXPECT_NE(Keeper->Submit("0611", "", "through stunnel", false, 255, 0, 0, 0, 0), 0) << Keeper->LastErrorText();
  ASSERT_EQ(Sim->SubmitTexts().size(), 1u);
  EXPECT_EQ(Sim->SubmitTexts()[0].Text, "through stunnel");

  // tavrel-cli through the same tunnel, set up as a user sets it.
  {
    const pid_t cli = StartClient({TAVREL_CLI, "--set", "IP=127.0.0.1", "--set", "PORT=" + std::to_string(port),
                                   "--set", "USER=4477", "--set", "TLS=1", "--set",
                                   "TLS_CA_FILE=" + Certificates().Path("ca.pem"), "submit", "--to", "0613", "--text",
                                   "tavrel-cli through stunnel"});
    int status = 0;
    ASSERT_EQ(::waitpid(cli, &status, 0), cli);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    ASSERT_EQ(Sim->SubmitTexts().size(), 2u);
    EXPECT_EQ(Sim->SubmitTexts()[1].Text, "tavrel-cli through stunnel");
  }

  // A delivery the SMSC originates, acknowledged back through the tunnel.
  Sim->SendDeliverSM("4477", "0611", "hello through stunnel");
  EXPECT_TRUE(Pump([&] { return deliveries.load() == 1; }));
  EXPECT_TRUE(Sim->WaitForFrame([](const TSimFrame& f) { return f.Incoming && f.OT == 52 && f.Result; }, kWait));

  // The keepalive, answered: the session stays up.
  EXPECT_TRUE(Pump([&] { return ClientFrames(31, 1) >= 2; }));
  EXPECT_TRUE(Keeper->Active());

  // stunnel goes away (its connections with it) and comes back on the same port: the keeper logs
  // in again by itself, with nobody submitting.
  const int next = LastConnection() + 1;
  Tunnel->Stop();
  ASSERT_TRUE(Pump([&] { return Keeper->Transport()->Socket() == nullptr || !Keeper->Transport()->Socket()->Connected(); }));
  ASSERT_EQ(Tunnel->Start(), "");
  EXPECT_TRUE(Pump([&] { return ClientFrames(60, next) == 1; })) << "no new login through the restarted stunnel";
  EXPECT_TRUE(Pump([&] { return Keeper->Active() && ClientFrames(31, next) >= 1; }));
  EXPECT_NE(Keeper->Submit("0612", "", "after the restart", false, 255, 0, 0, 0, 0), 0) << Keeper->LastErrorText();
  EXPECT_EQ(ClientFrames(51, next), 1);
  EXPECT_EQ(ClientFrames(60), next);  // one login per connection: the engine's, the CLI's, the engine's again
}

INSTANTIATE_TEST_SUITE_P(Versions, TlsInterop,
                         ::testing::Values(TVersionCase{"Tls12", "TLSv1.2", "TLS 1.2, "},
                                           TVersionCase{"Tls13", "TLSv1.3", "TLS 1.3, "}),
                         [](const ::testing::TestParamInfo<TVersionCase>& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tavrel::test
