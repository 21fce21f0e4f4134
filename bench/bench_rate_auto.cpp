// submit-file --rate auto against an account of 200 submissions per second (NAK 04 above it, over
// any second), beside --rate 200, the rate an operator's contract would name: 6,000 messages, whose
// ideal is 30 s. The simulator runs in this process (its record tells what the account accepted and
// refused); the run is the program's own (TSubmitFileRun) on an engine of its own.
//
// Two accounts: the one asked for (answers 50 ms late, at most 10 unanswered per session, window
// 10: the window alone then allows 10 / 50 ms = 200/s, so the rate is never the only bound), and one
// where the rate is (window 40, the same delay). Figures: time against the ideal, throttling
// refusals as a share of submissions, messages the account accepted twice. Goals: within 5 % of the
// ideal, throttled at most 2 % with auto and none with --rate 200, none twice; goal_met=1 when all
// are met. For auto, the controller's rate at the end of each second.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "connection/client_socket_connection.h"
#include "emi/emi_client.h"
#include "tools/emi_cli/cli_options.h"
#include "tools/emi_cli/submit_file.h"
#include "tools/smsc_sim/smsc_simulator.h"

using namespace tavrel;

namespace {

constexpr int kMessages = 6000;
constexpr int kAccountRate = 200;
constexpr double kIdealSeconds = static_cast<double>(kMessages) / kAccountRate;
constexpr double kGoalSlower = 0.05;
constexpr double kGoalThrottledAuto = 0.02;

struct TFigures {
  double Seconds = 0;
  long Submissions = 0, Throttled = 0, Twice = 0, Accepted = 0;
  int Code = -1;
  double Settled = 0;
  std::vector<double> Curve;
  double Slower() const { return Seconds / kIdealSeconds - 1; }
  double ThrottledShare() const { return Submissions > 0 ? static_cast<double>(Throttled) / Submissions : 0; }
};

TFigures RunOnce(TSmscSimulator& Sim, const std::string& Input, const std::string& Results, int Window, bool Auto) {
  std::remove(Results.c_str());
  const std::size_t before = Sim.SubmitDecisions().size();
  cli::TOptions o;
  o.Command = cli::TCommand::SubmitFile;
  o.InputPath = Input;
  o.ResultsPath = Results;
  o.Window = Window;
  o.RateAuto = Auto;
  o.Rate = Auto ? 0 : kAccountRate;
  o.Quiet = true;
  o.Params.SetValue("IP", "127.0.0.1");
  o.Params.SetValue("PORT", std::to_string(Sim.Port()));
  o.Params.SetValue("USER", "bench");
  o.Params.SetValue("PASSWORD", "pw");
  std::ostringstream messages;
  cli::TSubmitFileRun run(o, std::cin, messages);
  auto engine = MakeOwned<TEMIClient>(nullptr);
  auto* transport = new TClientSocketConnection(engine.get());
  engine->SetComDevice(transport);
  engine->SetParams(o.Params);
  transport->SetAddress("127.0.0.1");
  transport->SetPort(Sim.Port());
  engine->Open();
  std::atomic<bool> stop{false};
  const auto start = std::chrono::steady_clock::now();
  TFigures f;
  f.Code = run.Run(*engine, stop);
  f.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.Curve = run.AutoRateCurve();
  f.Settled = run.AutoRateSettled();
  engine->Close();
  if (f.Code != 0) std::fprintf(stderr, "run ended with %d: %s\n", f.Code, messages.str().c_str());
  const std::vector<TSimDecision> all = Sim.SubmitDecisions();
  std::map<std::string, int> accepted;
  for (std::size_t i = before; i < all.size(); ++i) {
    ++f.Submissions;
    if (all[i].Answered && all[i].NakCode < 0) ++accepted[all[i].Recipient];
    if (all[i].NakCode == 4) ++f.Throttled;
  }
  for (const auto& [recipient, times] : accepted) {
    f.Accepted += 1;
    f.Twice += times > 1 ? 1 : 0;
  }
  return f;
}

void Print(const char* Mode, const TFigures& f) {
  std::printf("  %-10s %7.2f s (%+5.1f %% of the ideal)  throttled %5ld of %5ld submissions (%5.2f %%)  "
              "accepted %ld, twice %ld, exit %d\n",
              Mode, f.Seconds, 100 * f.Slower(), f.Throttled, f.Submissions, 100 * f.ThrottledShare(), f.Accepted,
              f.Twice, f.Code);
}

} // namespace

int main() {
  const std::string input = "bench_rate_auto_input.csv", results = "bench_rate_auto_results.csv";
  {
    std::ofstream out(input, std::ios::binary);
    for (int i = 0; i < kMessages; ++i) out << 4915100000000LL + i << ",rate benchmark message " << i << "\n";
  }
  struct TAccount {
    const char* Name;
    int Window;  // the session's at the SMSC and the client's alike
  } accounts[] = {
      {"answers 50 ms late, window 10 (the window alone allows 200/s)", 10},
      {"answers 50 ms late, window 40 (the rate is the bound)", 40},
  };
  bool allMet = true;
  for (const TAccount& a : accounts) {
    TSimConfig config;
    config.Users.push_back({"bench", "pw"});
    config.Quiet = true;
    config.QuietIntervalMs = 3600000;
    config.RecordLimit = 0;
    config.Account.Rate = kAccountRate;
    config.Account.Window = a.Window;
    config.Account.AnswerDelayMs = 50;
    TSmscSimulator sim(config);
    sim.Start();
    const TFigures automatic = RunOnce(sim, input, results, a.Window, true);
    const TFigures fixed = RunOnce(sim, input, results, a.Window, false);
    std::printf("%d messages, account of %d/s, %s; ideal %.1f s\n", kMessages, kAccountRate, a.Name, kIdealSeconds);
    Print("--rate auto", automatic);
    Print("--rate 200", fixed);
    std::printf("  auto %s %.1f/s; its rate at the end of each second:\n   ",
                automatic.Throttled > 0 ? "settled at" : "was never throttled, reached", automatic.Settled);
    for (std::size_t i = 0; i < automatic.Curve.size(); ++i)
      std::printf(" %5.0f%s", automatic.Curve[i], (i + 1) % 12 == 0 && i + 1 < automatic.Curve.size() ? "\n   " : "");
    std::printf("\n");
    const bool autoMet = automatic.Code == 0 && automatic.Slower() <= kGoalSlower &&
                         automatic.ThrottledShare() <= kGoalThrottledAuto && automatic.Twice == 0 &&
                         automatic.Accepted == kMessages;
    const bool fixedMet = fixed.Code == 0 && fixed.Slower() <= kGoalSlower && fixed.Throttled == 0 &&
                          fixed.Twice == 0 && fixed.Accepted == kMessages;
    std::printf("  goals: auto within %.0f %% of the ideal, throttled <= %.0f %%, none twice: %s; "
                "--rate 200 within %.0f %%, never throttled, none twice: %s\n",
                100 * kGoalSlower, 100 * kGoalThrottledAuto, autoMet ? "met" : "MISSED", 100 * kGoalSlower,
                fixedMet ? "met" : "MISSED");
    allMet = allMet && autoMet && fixedMet;
  }
  std::printf("goal_met=%d\n", allMet ? 1 : 0);
  std::remove(input.c_str());
  std::remove(results.c_str());
  return 0;
}
