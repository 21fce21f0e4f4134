// tavrel-cli report: the final state of each input line, read from results files that real runs
// against the simulator wrote (one stopped, then resumed), as --resume reads them.
#include <gtest/gtest.h>

#include <atomic>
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

struct CliReport : ::testing::Test {
  void SetUp() override {
    TSimConfig config;
    config.Users.push_back({"4477", "secret"});
    Sim = std::make_unique<TSmscSimulator>(config);
    Sim->Start();
    Options.Command = TCommand::SubmitFile;
    Options.Params.SetValue("IP", "127.0.0.1");
    Options.Params.SetValue("PORT", std::to_string(Sim->Port()));
    Options.Params.SetValue("USER", "4477");
    Options.Params.SetValue("PASSWORD", "secret");
    const std::string base = ::testing::TempDir() + "tavrel_report_" + std::to_string(std::random_device{}()) + "_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Input = base + ".csv";
    Results = base + ".out";
    Options.InputPath = Input;
    Options.ResultsPath = Results;
  }
  void TearDown() override {
    for (const std::string& path : {Input, Results, Results + ".key"}) std::remove(path.c_str());
  }
  int Run(const TOptions& o) {
    Out.str("");
    Err.str("");
    return RunCommand(o, Out, Err, Stop);
  }
  std::string Report(TReportFormat Format, int Expected = kExitOk) {
    TOptions o;
    o.Command = TCommand::Report;
    o.ResultsPath = Results;
    o.ReportFormat = Format;
    EXPECT_EQ(Run(o), Expected) << Err.str();
    return Out.str();
  }
  std::vector<std::string> JournalLines() {
    std::ifstream in(Results, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::unique_ptr<TSmscSimulator> Sim;
  TOptions Options;
  std::string Input, Results;
  std::ostringstream Out, Err;
  std::atomic<bool> Stop{false};
};

std::string Filler(int i) { return "+49151000001" + std::to_string(10 + i); }

// A campaign stopped after its 10th line and resumed with --resend-unknown: a line written twice (the
// first time never answered), a message in three parts, a refusal and bad lines, each shown once
// with its final state, in the order of the input.
TEST_F(CliReport, EachInputLineOnceWithItsFinalState) {
  std::string input = "recipient,text\n"
                      "+4915100000001,one\n"
                      "+4915100000002," + std::string(400, 'x') + "\n"
                      "no comma here\n"
                      "+4915100000003,refused\n"
                      "+4915100000004,unanswered the first time\n";
  for (int i = 0; i < 20; ++i) input += Filler(i) + ",filler " + std::to_string(i) + "\n";
  input += "+49\x1b[2J1,a terminal escape in the recipient\n";
  std::ofstream(Input, std::ios::binary) << input;
  Sim->NakRecipient("4915100000003", 24);
  Sim->DropSubmits("4915100000004", 2);
  Sim->SetAnswerDelay(50);
  Options.Window = 1;
  Options.Params.SetValue("REC_TIMEOUT", "300");
  Options.Params.SetValue("REPEAT_TIMEOUT", "10");
  Options.Params.SetValue("REPEAT_COUNT", "2");
  std::thread stopper([&] {
    Sim->WaitForFrame([](const TSimFrame& f) { return f.Incoming && f.OT == 51 && f.Field(0) == Filler(3).substr(1); },
                      20000);
    Stop.store(true);
  });
  EXPECT_EQ(Run(Options), kExitIncomplete) << Err.str();
  stopper.join();
  ASSERT_NE(Err.str().find("interrupted: "), std::string::npos) << Err.str();
  Stop.store(false);
  Sim->SetAnswerDelay(0);
  Options.Resume = true;
  Options.ResendUnknown = true;
  EXPECT_EQ(Run(Options), kExitIncomplete) << Err.str();  // one refused, two bad lines

  // The journal holds both runs: line 6 written twice, its first attempt unanswered.
  const auto journal = JournalLines();
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal[0], "line,recipient,result,detail,note");
  int sentTwice = 0;
  for (const auto& l : journal) sentTwice += l.rfind("6,+4915100000004,sent,", 0) == 0 ? 1 : 0;
  EXPECT_EQ(sentTwice, 2) << ::testing::PrintToString(journal);

  // CSV: one row per input line, in the input's order.
  std::istringstream csv(Report(TReportFormat::Csv));
  std::string row;
  ASSERT_TRUE(std::getline(csv, row));
  EXPECT_EQ(row, "line,recipient,state,detail,note");
  std::map<long, std::string> expected = {{2, "+4915100000001,accepted,"},
                                          {3, "+4915100000002,accepted,"},
                                          {4, ",bad input,,no comma between the recipient and the text"},
                                          {5, "+4915100000003,refused,24,24-Message too long"},
                                          {6, "+4915100000004,accepted,"}};
  for (int i = 0; i < 20; ++i) expected[7 + i] = Filler(i) + ",accepted,";
  expected[27] = ",bad input,,";
  long previous = 0;
  std::size_t rows = 0;
  while (std::getline(csv, row)) {
    const long line = std::stol(row.substr(0, row.find(',')));
    EXPECT_GT(line, previous) << row;
    previous = line;
    ++rows;
    ASSERT_EQ(expected.count(line), 1u) << row;
    EXPECT_EQ(row.rfind(std::to_string(line) + "," + expected[line], 0), 0u) << row;
    if (line == 3) {
      EXPECT_NE(row.find("3 parts accepted at "), std::string::npos) << row;
    }
  }
  EXPECT_EQ(rows, expected.size());

  // Text: what the file holds is shown with its control characters as escapes.
  const std::string text = Report(TReportFormat::Text);
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_NE(text.find("       5  +4915100000003          refused          24; 24-Message too long\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("messages sent 24: accepted 23, refused 1, unknown or unanswered 0, not sent 0; bad lines "
                      "skipped 2\n"),
            std::string::npos)
      << text;

  // JSON: the same rows and the counts.
  const std::string json = Report(TReportFormat::Json);
  EXPECT_NE(json.find("{\"line\": 5, \"recipient\": \"+4915100000003\", \"state\": \"refused\", \"detail\": \"24\", "
                      "\"note\": \"24-Message too long\"}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"counts\": {\"sent\": 24, \"accepted\": 23, \"refused\": 1, \"unknown\": 0, \"not_sent\": 0, "
                      "\"bad_input\": 2,"),
            std::string::npos)
      << json;
  for (char c : json) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << json;
}

// A line whose last word is "sent" (the program ended before the answer) is unknown; a results file
// of an earlier version (its last column named "text") is read as it is; what is no results file is
// status 2.
TEST_F(CliReport, OldFilesAreReadAndWhatIsNoResultsFileIsRefused) {
  std::ofstream(Results, std::ios::binary) << "line,recipient,result,detail,text\n"
                                              "1,+4915100000001,sent,0011223344556677,\n"
                                              "2,+4915100000002,sent,8899aabbccddeeff,\n"
                                              "2,+4915100000002,accepted,2026-12-15 10:00:00,\n"
                                              "2,+4915100000002,buffered,2026-12-15 10:00:01,reason 0\n"
                                              "2,+4915100000002,delivered,2026-12-15 10:00:05,\n";
  EXPECT_EQ(Report(TReportFormat::Csv), "line,recipient,state,detail,note\n"
                                        "1,+4915100000001,unknown,,\"written, never answered: the SMSC may or may not "
                                        "have it\"\n"
                                        "2,+4915100000002,delivered,2026-12-15 10:00:05,\n");
  std::ofstream(Results, std::ios::binary) << "recipient,text\n+4915100000001,hello\n";
  Report(TReportFormat::Text, kExitUsage);
  EXPECT_NE(Err.str().find("is not a results file"), std::string::npos) << Err.str();
  std::remove(Results.c_str());
  Report(TReportFormat::Text, kExitUsage);
  EXPECT_NE(Err.str().find("does not exist"), std::string::npos) << Err.str();
}

} // namespace
} // namespace tavrel::cli
