// submit-file's metrics (--metrics FILE, --metrics-port N): the real program against the simulator.
// The file is valid Prometheus text (promtool says so), is never seen half written, and its counts
// are what the simulator recorded; the HTTP endpoint answers while the run lasts with the same text;
// a port in use stops the run before it connects, in one line. POSIX only (fork, exec, promtool).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <locale>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/exceptions.h"
#include "platform/socket.h"
#include "tools/smsc_sim/smsc_simulator.h"

namespace tavrel {
namespace {

constexpr const char* kPromtool = "/usr/bin/promtool";
constexpr int kFamilies = 14;  // every tavrel_* family the program exports

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Samples of a whole exposition by "name{labels}"; false when any line is not one of the format's
// (a file cut anywhere fails here: its last line has no line end, or a family is missing).
bool ParseWhole(const std::string& Text, std::map<std::string, double>& Samples) {
  static const std::regex sample(R"(^([a-zA-Z_:][a-zA-Z0-9_:]*(\{[^}]*\})?) (\S+)$)");
  static const std::regex comment(R"(^# (HELP|TYPE) tavrel_[a-z_]+ .+$)");
  if (Text.empty() || Text.back() != '\n') return false;
  Samples.clear();
  int help = 0;
  std::istringstream in(Text);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, comment)) {
      help += m[1] == "HELP" ? 1 : 0;
    } else if (std::regex_match(line, m, sample)) {
      Samples[m[1]] = std::stod(m[3]);
    } else {
      return false;
    }
  }
  return help == kFamilies;
}

std::map<std::string, double> Parse(const std::string& Text) {
  std::map<std::string, double> samples;
  EXPECT_TRUE(ParseWhole(Text, samples)) << Text;
  return samples;
}

// promtool's verdict (parse and lint) on Text; empty when it has nothing to say.
std::string Promtool(const std::string& Text, const std::string& Scratch) {
  std::ofstream(Scratch, std::ios::binary) << Text;
  const std::string out = Scratch + ".promtool";
  const int status = std::system((std::string(kPromtool) + " check metrics < " + Scratch + " > " + out + " 2>&1").c_str());
  const std::string said = ReadFile(out);
  std::remove(out.c_str());
  std::remove(Scratch.c_str());
  return status == 0 ? std::string() : "promtool: " + said;
}

// One HTTP exchange on loopback: the whole answer, read until the server closes.
std::string HttpExchange(std::uint16_t Port, const std::string& Request) {
  const auto stream = TSocketStream::Connect("127.0.0.1", Port);
  EXPECT_TRUE(stream->SendAll(Request));
  std::string answer;
  char buffer[4096];
  for (int n; (n = stream->Receive(buffer, sizeof buffer, 10000)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  return answer;
}

std::string Body(const std::string& Answer) {
  const auto end = Answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : Answer.substr(end + 4);
}

// The exposition without its one sample that moves by itself (the rate decays while nothing happens).
std::string WithoutRate(const std::string& Text) {
  static const std::regex rate("\ntavrel_messages_per_second [^\n]*\n");
  return std::regex_replace(Text, rate, "\n");
}

// libstdc++ fills std::ctype<char>'s narrowing table lazily, a character at a time, as regexes are
// compiled and matched with the global locale: fill it on one thread before two threads use regexes,
// so that they only ever read it.
void FillNarrowingTable() {
  const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
  for (int c = 0; c < 256; ++c) ctype.narrow(static_cast<char>(c), '\0');
}

struct CliMetrics : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(::access(kPromtool, X_OK), 0) << kPromtool << " is missing (Debian package prometheus)";
    TSimConfig config;
    config.Users.push_back({"4477", "secret"});
    config.Quiet = true;
    config.RecordLimit = 100000;
    Sim = std::make_unique<TSmscSimulator>(config);
    Sim->Start();
    Base = ::testing::TempDir() + "tavrel_metrics_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ofstream(Base + ".ini", std::ios::binary)
        << "IP=127.0.0.1\nPORT=" << Sim->Port() << "\nUSER=4477\nPASSWORD=secret\n";
    ::chmod((Base + ".ini").c_str(), 0600);
  }
  void TearDown() override {
    for (const char* suffix : {".ini", ".csv", ".out", ".out.key", ".prom", ".err", ".check"})
      std::remove((Base + suffix).c_str());
  }
  void WriteInput(int Messages) {
    std::ofstream out(Base + ".csv", std::ios::binary);
    out << "recipient,text\n";
    for (int i = 0; i < Messages; ++i) out << 4915100000000LL + i << ",metrics test " << i << "\n";
  }
  // The program with Args after "submit-file INPUT --results OUT"; its standard error to Base.err.
  pid_t Start(const std::vector<std::string>& Args) {
    std::vector<std::string> all = {TAVREL_CLI, "--config", Base + ".ini", "submit-file", Base + ".csv", "--results",
                                    Base + ".out"};
    all.insert(all.end(), Args.begin(), Args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string err = Base + ".err";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(errFd, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    EXPECT_GT(pid, 0);
    return pid;
  }
  static int ExitStatus(pid_t Pid) {
    int status = 0;
    ::waitpid(Pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Waits (generously) until the metrics file holds what Ready wants; its samples then.
  std::map<std::string, double> WaitForFile(const std::function<bool(const std::map<std::string, double>&)>& Ready) {
    std::map<std::string, double> samples;
    for (int i = 0; i < 6000; ++i) {
      if (ParseWhole(ReadFile(Base + ".prom"), samples) && Ready(samples)) return samples;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the metrics file never showed what was waited for:\n" << ReadFile(Base + ".prom");
    return samples;
  }
  static std::uint16_t FreePort() {
    TListenSocket probe("127.0.0.1", 0);
    return probe.Port();
  }

  std::unique_ptr<TSmscSimulator> Sim;
  std::string Base;
};

// Refusals by two codes, throttling, delivered and buffered notifications, a run long enough to be
// watched: the file through every rewrite, the endpoint mid-run and once everything is in (while the
// run waits for the final notifications that never come), and the last file against the simulator.
TEST_F(CliMetrics, FileAndEndpointAgreeWithTheSimulator) {
  constexpr int kMessages = 300;
  WriteInput(kMessages);
  const std::map<std::string, int> refusals = {
      {"4915100000007", 24}, {"4915100000100", 24}, {"4915100000222", 24}, {"4915100000050", 1}, {"4915100000299", 1}};
  for (const auto& [recipient, code] : refusals) Sim->NakRecipient(recipient, code);
  Sim->ThrottleSubmits(97, 4);
  Sim->SetNotification(1, 0);          // buffered: the final notification never comes ...
  Sim->SetOddNotification(10, 0, 0);   // ... but for every tenth, delivered
  Sim->SetAnswerDelay(15);
  const std::uint16_t port = FreePort();
  const pid_t pid = Start({"--metrics", Base + ".prom", "--metrics-port", std::to_string(port), "--window", "5",
                           "--rate", "150", "--nt", "7", "--wait", "3"});

  // A reader that polls the file as fast as it can: every text it reads must be a whole one.
  FillNarrowingTable();
  std::map<std::string, double> warm;
  ParseWhole("", warm);  // the parser's regexes, compiled here rather than on both threads at once
  WithoutRate("");
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::set<std::string> versions;
  std::string tornText;
  std::thread reader([&] {
    std::map<std::string, double> samples;
    while (!done.load()) {
      // Once there, the path always names a whole file: each version is renamed over the last.
      if (::access((Base + ".prom").c_str(), F_OK) != 0) continue;
      const std::string text = ReadFile(Base + ".prom");
      {
        ++reads;
        if (!ParseWhole(text, samples)) {
          if (torn++ == 0) tornText = text;
        } else {
          versions.insert(WithoutRate(text));
        }
      }
    }
  });

  // Mid-run: the endpoint answers with valid text, and 404 to anything else.
  WaitForFile([](const auto& s) { return s.at("tavrel_messages_accepted_total") >= 20; });
  const std::string midRun = HttpExchange(port, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(midRun.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << midRun;
  EXPECT_NE(midRun.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << midRun;
  const auto mid = Parse(Body(midRun));
  EXPECT_GT(mid.at("tavrel_messages_written_total"), 0);
  EXPECT_EQ(mid.at("tavrel_sessions_up"), 1);
  EXPECT_EQ(Promtool(Body(midRun), Base + ".check"), "");
  for (const std::string request : {"GET / HTTP/1.1\r\n\r\n", "GET /metricsx HTTP/1.1\r\n\r\n",
                                    "POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "nonsense\r\n\r\n"})
    EXPECT_EQ(HttpExchange(port, request).rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << request;

  // Everything in, the run waiting for final notifications: the endpoint says what the file says.
  const double accepted = kMessages - static_cast<double>(refusals.size());
  const auto settled = WaitForFile([&](const auto& s) {
    return s.at("tavrel_messages_accepted_total") == accepted &&
           s.at("tavrel_notifications_total{status=\"delivered\"}") +
                   s.at("tavrel_notifications_total{status=\"buffered\"}") ==
               accepted;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a rewrite after the last change
  const std::string fileText = ReadFile(Base + ".prom");
  const std::string httpText = Body(HttpExchange(port, "GET /metrics HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(WithoutRate(httpText), WithoutRate(fileText));
  EXPECT_EQ(settled.at("tavrel_window_in_use"), 0);

  EXPECT_EQ(ExitStatus(pid), 1) << ReadFile(Base + ".err");  // refusals, notifications not final
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads; the first torn text:\n" << tornText;
  EXPECT_GE(versions.size(), 3u) << "the file was not rewritten during the run";
  EXPECT_THROW(HttpExchange(port, "GET /metrics HTTP/1.1\r\n\r\n"), ESocketError) << "the server outlived the run";

  // The last file: valid, and what the simulator recorded.
  const std::string last = ReadFile(Base + ".prom");
  EXPECT_EQ(Promtool(last, Base + ".check"), "");
  std::map<std::string, double> expected;
  for (const char* name : {"tavrel_messages_accepted_total", "tavrel_throttling_refusals_total",
                           "tavrel_round_trip_seconds_count"})
    expected[name] = 0;
  expected["tavrel_notifications_total{status=\"delivered\"}"] = 0;
  expected["tavrel_notifications_total{status=\"buffered\"}"] = 0;
  for (const TSimDecision& d : Sim->SubmitDecisions()) {
    ASSERT_TRUE(d.Answered);
    ++expected["tavrel_round_trip_seconds_count"];
    if (d.NakCode == -1) ++expected["tavrel_messages_accepted_total"];
    else if (d.NakCode == 4) ++expected["tavrel_throttling_refusals_total"];
    else ++expected["tavrel_messages_refused_total{code=\"" + std::string(d.NakCode < 10 ? "0" : "") +
                    std::to_string(d.NakCode) + "\"}"];
    if (d.NotifyStatus == 0) ++expected["tavrel_notifications_total{status=\"delivered\"}"];
    if (d.NotifyStatus == 1) ++expected["tavrel_notifications_total{status=\"buffered\"}"];
  }
  expected["tavrel_messages_read_total"] = kMessages;
  expected["tavrel_messages_written_total"] = kMessages;
  expected["tavrel_messages_unknown_total"] = 0;
  expected["tavrel_window_in_use"] = 0;
  expected["tavrel_sessions_up"] = 0;
  expected["tavrel_reconnects_total"] = 0;
  EXPECT_GT(expected["tavrel_throttling_refusals_total"], 0);
  EXPECT_EQ(expected["tavrel_messages_refused_total{code=\"24\"}"], 3);
  EXPECT_EQ(expected["tavrel_messages_refused_total{code=\"01\"}"], 2);
  const auto final = Parse(last);
  for (const auto& [name, value] : expected) {
    ASSERT_TRUE(final.count(name)) << name << " missing from\n" << last;
    EXPECT_EQ(final.at(name), value) << name;
  }
  EXPECT_EQ(final.at("tavrel_round_trip_seconds_bucket{le=\"+Inf\"}"), expected["tavrel_round_trip_seconds_count"]);
}

// A port in use: the run ends before it connects, with one line that names the port.
TEST_F(CliMetrics, PortInUseFailsTheStartInOneLine) {
  WriteInput(3);
  TListenSocket taken("127.0.0.1", 0);
  const std::string port = std::to_string(taken.Port());
  EXPECT_EQ(ExitStatus(Start({"--metrics-port", port})), 2);
  const std::string err = ReadFile(Base + ".err");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.rfind("error: --metrics-port: cannot listen on 127.0.0.1:" + port + ": ", 0), 0u) << err;
  EXPECT_NE(err.find("in use"), std::string::npos) << err;
  EXPECT_TRUE(Sim->Frames().empty()) << "it connected";
}

} // namespace
} // namespace tavrel
