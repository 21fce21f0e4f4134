// submit-file keeps its session: the SMSC drops the link mid-run, times out an idle client, listens
// only on the second address, or goes away for good. The simulator's record is the truth.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "tools/emi_cli/cli_options.h"
#include "tools/emi_cli/cli_session.h"
#include "tools/smsc_sim/smsc_simulator.h"

namespace tavrel::cli {
namespace {

constexpr std::uint32_t kWait = 15000;

std::string Recipient(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "+4915100000%03d", i);
  return text;
}
std::string OnTheWire(int i) { return Recipient(i).substr(1); }

struct CliSessionLink : ::testing::Test {
  void StartSim(TSimConfig config = {}) {
    config.Users.push_back({"4477", "secret"});
    Sim = std::make_unique<TSmscSimulator>(config);
    Sim->Start();
    Options.Quiet = true;
    Options.Command = TCommand::SubmitFile;
    Options.Params.SetValue("IP", "127.0.0.1");
    Options.Params.SetValue("PORT", std::to_string(Sim->Port()));
    Options.Params.SetValue("USER", "4477");
    Options.Params.SetValue("PASSWORD", "secret");
    Options.Params.SetValue("RECONNECT_TIMEOUT", "1");
    const std::string base = ::testing::TempDir() + "tavrel_link_" + std::to_string(std::random_device{}()) + "_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Options.InputPath = base + ".csv";
    Options.ResultsPath = base + ".out";
  }
  void TearDown() override {
    std::remove(Options.InputPath.c_str());
    std::remove(Options.ResultsPath.c_str());
    if (Sim) Sim->Stop();
  }
  // Messages 0..Count-1, one recipient each; message i is on input line i + 2.
  void WriteInput(int Count) {
    std::ofstream in(Options.InputPath, std::ios::binary);
    in << "recipient,text\n";
    for (int i = 0; i < Count; ++i) in << Recipient(i) << ",message " << i << "\n";
  }
  int Run() { return RunCommand(Options, Out, Err, Stop); }
  // The result word of each message (its "sent" line left out).
  std::map<int, std::string> ResultByMessage() {
    std::ifstream in(Options.ResultsPath, std::ios::binary);
    std::map<int, std::string> out;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::vector<std::string> f;
      std::stringstream ss(line);
      for (std::string x; std::getline(ss, x, ',');) f.push_back(x);
      if (f.size() < 3 || f[2] == "sent") continue;
      out[std::stoi(f[0]) - 2] = f[2];
    }
    return out;
  }
  // Submissions the simulator received, per recipient as on the wire.
  std::map<std::string, int> SubmitsReceived() {
    std::map<std::string, int> n;
    for (const auto& f : Sim->Frames())
      if (f.Incoming && !f.Result && f.OT == 51) ++n[f.Field(0)];
    return n;
  }
  int Connections() {
    int most = 0;
    for (const auto& f : Sim->Frames()) most = std::max(most, f.Connection);
    return most;
  }

  std::unique_ptr<TSmscSimulator> Sim;
  TOptions Options;
  std::ostringstream Out, Err;
  std::atomic<bool> Stop{false};
};

TEST_F(CliSessionLink, DroppedLinkMidRunEndsWrittenLinesUnknownAndSendsTheRestOnANewSession) {
  StartSim();
  constexpr int kCount = 40;
  WriteInput(kCount);
  Options.Window = 5;
  Options.Params.SetValue("REC_TIMEOUT", "5000");
  Options.Params.SetValue("REPEAT_COUNT", "1");
  // Messages 10..14 fill the window and are answered only after the link is gone.
  for (int i = 10; i < 15; ++i) Sim->SetRecipientFault(OnTheWire(i), TSimRecipientFault{3000, false, 0});
  std::thread dropper([&] {
    if (Sim->WaitForFrame([](const TSimFrame& f) { return f.Incoming && f.OT == 51 && f.Field(0) == OnTheWire(14); },
                          kWait))
      Sim->AbortConnections();
  });
  EXPECT_EQ(Run(), 1) << Err.str();  // some ended unknown
  dropper.join();
  EXPECT_EQ(Connections(), 2);
  const auto results = ResultByMessage();
  ASSERT_EQ(results.size(), static_cast<std::size_t>(kCount)) << Err.str();
  std::map<std::string, TSimDecision> decided;
  for (const auto& d : Sim->SubmitDecisions()) decided[d.Recipient] = d;
  const auto received = SubmitsReceived();
  for (const auto& [i, result] : results) {
    SCOPED_TRACE("message " + std::to_string(i));
    EXPECT_EQ(received.at(OnTheWire(i)), 1);  // written once, never again by itself
    EXPECT_EQ(result, decided.at(OnTheWire(i)).LateMs > 0 ? "unknown" : "accepted");
  }
  EXPECT_NE(Err.str().find("accepted 35, refused 0, unknown or unanswered 5, not sent 0"), std::string::npos)
      << Err.str();
}

TEST_F(CliSessionLink, KeepalivesOutlastAnIdleTimeOutShorterThanTheGapsOfTheRate) {
  TSimConfig config;
  config.IdleTimeoutMs = 1500;
  StartSim(config);
  WriteInput(3);
  Options.Rate = 0.4;  // 2.5 s between messages
  Options.Params.SetValue("SMT_KEEPALIVE_INTERVAL", "1");
  EXPECT_EQ(Run(), 0) << Err.str();
  for (const auto& [i, result] : ResultByMessage()) EXPECT_EQ(result, "accepted") << "message " << i;
  EXPECT_EQ(Connections(), 1);
}

TEST_F(CliSessionLink, OpensOnTheSecondAddressWhenTheFirstRefuses) {
  StartSim();
  WriteInput(3);
  TSmscSimulator gone{TSimConfig{}};
  gone.Start();
  const std::uint16_t closed = gone.Port();
  gone.Stop();
  Options.Params.SetValue("PORT", std::to_string(closed));
  Options.Params.SetValue("ALT_IP", "127.0.0.1");
  Options.Params.SetValue("ALT_PORT", std::to_string(Sim->Port()));
  EXPECT_EQ(Run(), 0) << Err.str();
  const auto results = ResultByMessage();
  ASSERT_EQ(results.size(), 3u);
  for (const auto& [i, result] : results) EXPECT_EQ(result, "accepted") << "message " << i;
}

TEST_F(CliSessionLink, AnSmscThatStaysAwayEndsTheRunWithStatusThree) {
  StartSim();
  WriteInput(200);
  Options.Window = 5;
  Options.Rate = 50;
  std::thread killer([&] {
    if (Sim->WaitForFrame([](const TSimFrame& f) { return f.Incoming && f.OT == 51 && f.Field(0) == OnTheWire(20); },
                          kWait))
      Sim->Stop();
  });
  EXPECT_EQ(Run(), kExitConnect) << Err.str();
  killer.join();
  EXPECT_NE(Err.str().find("no new session with the SMSC after 10 attempts"), std::string::npos) << Err.str();
  EXPECT_NE(Err.str().find("go out with --resume"), std::string::npos) << Err.str();
  // Every line the SMSC never saw is "not sent", or "unknown" when it was written as the SMSC went (the
  // stopped simulator never read what was still on its way), or was never read; none was reported
  // accepted.
  const auto received = SubmitsReceived();
  for (const auto& [i, result] : ResultByMessage()) {
    if (received.count(OnTheWire(i)) == 0) {
      EXPECT_TRUE(result == "not sent" || result == "unknown") << "message " << i << ": " << result;
    }
  }
}

} // namespace
} // namespace tavrel::cli
