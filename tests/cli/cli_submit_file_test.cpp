// tavrel-cli submit-file against the simulator, and the client's errors in plain words.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "platform/socket.h"
#include "tools/emi_cli/cli_session.h"
#include "tools/emi_cli/csv_input.h"
#include "tools/smsc_sim/smsc_simulator.h"

namespace tavrel::cli {
namespace {

struct CliSubmitFile : ::testing::Test {
  void SetUp() override {
    TSimConfig config;
    config.Users.push_back({"4477", "secret"});
    Sim = std::make_unique<TSmscSimulator>(config);
    Sim->Start();
    Options.Quiet = true;
    Options.Params.SetValue("IP", "127.0.0.1");
    Options.Params.SetValue("PORT", std::to_string(Sim->Port()));
    Options.Params.SetValue("USER", "4477");
    Options.Params.SetValue("PASSWORD", "secret");
    const std::string base = ::testing::TempDir() + "tavrel_cli_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Input = base + ".csv";
    Results = base + ".out";
  }
  void TearDown() override {
    std::remove(Input.c_str());
    std::remove(Results.c_str());
  }
  void WriteInput(const std::string& text) {
    std::ofstream(Input, std::ios::binary) << text;
  }
  std::vector<std::string> ResultLines() {
    std::ifstream in(Results, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  int Run() { return RunCommand(Options, Out, Err, Stop); }

  std::unique_ptr<TSmscSimulator> Sim;
  TOptions Options;
  std::string Input, Results;
  std::ostringstream Out, Err;
  std::atomic<bool> Stop{false};
};

TEST_F(CliSubmitFile, GoodAndBadLinesEachGetTheirResultLine) {
  WriteInput("recipient,text\n"
             "+4915100000001,hello\n"
             "+4915100000002,\"with, a comma and \"\"quotes\"\"\"\n"
             "no comma here\n"
             "\n"
             "+49abc,letters in the number\n"
             "+4915100000003,refused by the SMSC\r\n"
             "+4915100000004,\"a quote never closed\n"
             ",no recipient\n"
             "+4915100000005,\n"
             "#1234,short number\n");
  Sim->NakRecipient("4915100000003", 24);
  Options.Command = TCommand::SubmitFile;
  Options.InputPath = Input;
  Options.ResultsPath = Results;
  Options.Window = 3;
  EXPECT_EQ(Run(), 1) << Err.str();  // not everything was accepted

  // Results come in the order they are known: compare them by input line.
  std::map<long, std::string> byLine;
  const auto lines = ResultLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "line,recipient,result,detail,text");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const long number = std::stol(lines[i].substr(0, lines[i].find(',')));
    EXPECT_TRUE(byLine.emplace(number, lines[i]).second) << "line " << number << " twice";
  }
  const std::map<long, std::string> expected = {
      {2, "2,+4915100000001,accepted,20"},
      {3, "3,+4915100000002,accepted,20"},
      {4, "4,,bad input,,no comma between the recipient and the text"},
      {6, "6,,bad input,,\"the recipient \"\"+49abc\"\" is not a number (digits, optionally after + or #)\""},
      {7, "7,+4915100000003,refused,24,24-Message too long"},
      {8, "8,,bad input,,a quoted field is not closed"},
      {9, "9,,bad input,,no recipient"},
      {10, "10,,bad input,,no text"},
      {11, "11,#1234,accepted,20"},
  };
  ASSERT_EQ(byLine.size(), expected.size()) << ::testing::PrintToString(lines);
  for (const auto& [number, start] : expected) {
    ASSERT_TRUE(byLine.count(number)) << "no result for line " << number;
    EXPECT_EQ(byLine[number].rfind(start, 0), 0u) << byLine[number];
  }
  // The skipped lines are named on the message output, and nothing half-read was sent.
  EXPECT_NE(Err.str().find("line 8 skipped: a quoted field is not closed"), std::string::npos) << Err.str();
  int submits = 0;
  for (const auto& f : Sim->Frames()) submits += f.Incoming && f.OT == 51 ? 1 : 0;
  EXPECT_EQ(submits, 4);
  EXPECT_NE(Err.str().find("lines sent 4: accepted 3, refused 1"), std::string::npos) << Err.str();
}

TEST_F(CliSubmitFile, NotificationsAreWaitedForAndRecorded) {
  WriteInput("+4915100000001,one\n+4915100000002,two\n");
  Options.Command = TCommand::SubmitFile;
  Options.InputPath = Input;
  Options.ResultsPath = Results;
  Options.NT = 1;
  Options.WaitSeconds = 20;
  EXPECT_EQ(Run(), 0) << Err.str();
  const auto lines = ResultLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "line,recipient,result,detail,text,notification,notified_at");
  for (std::size_t i = 1; i < 3; ++i) EXPECT_NE(lines[i].find(",accepted,20"), std::string::npos) << lines[i];
  for (std::size_t i = 1; i < 3; ++i) EXPECT_NE(lines[i].find(",,delivered,20"), std::string::npos) << lines[i];
}

TEST_F(CliSubmitFile, UnansweredMessagesSayWhatWasTried) {
  WriteInput("+4915100000001,one\n");
  Sim->DropSubmits("4915100000001", 5);
  Options.Command = TCommand::SubmitFile;
  Options.InputPath = Input;
  Options.ResultsPath = Results;
  Options.Params.SetValue("REC_TIMEOUT", "300");
  Options.Params.SetValue("REPEAT_TIMEOUT", "10");
  Options.Params.SetValue("REPEAT_COUNT", "2");
  EXPECT_EQ(Run(), 1) << Err.str();
  const auto lines = ResultLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("1,+4915100000001,no answer,,\"the SMSC never answered: 2 attempts, ", 0), 0u) << lines[1];
}

TEST(CliErrors, AConnectErrorNamesTheAddressAndTheReason) {
  // A port that was just free: nothing listens there.
  std::uint16_t port;
  {
    TListenSocket probe("127.0.0.1", 0);
    port = probe.Port();
  }
  TOptions o;
  o.Command = TCommand::Test;
  o.Quiet = true;
  o.Params.SetValue("IP", "127.0.0.1");
  o.Params.SetValue("PORT", std::to_string(port));
  std::ostringstream out, err;
  std::atomic<bool> stop{false};
  EXPECT_EQ(RunCommand(o, out, err, stop), 2);
  const std::string prefix = "error: cannot connect to the SMSC at 127.0.0.1:" + std::to_string(port) + ": ";
  EXPECT_EQ(err.str().rfind(prefix, 0), 0u) << err.str();
  EXPECT_NE(err.str().find("(transport: "), std::string::npos) << err.str();
}

TEST(CliErrors, ASilentSmscIsNotMistakenForAGarbledAnswer) {
  TSimConfig config;
  config.Users.push_back({"4477", "secret"});
  TSmscSimulator sim(config);
  sim.Start();
  sim.SetSilent(true);
  TOptions o;
  o.Command = TCommand::Test;
  o.Quiet = true;
  o.Params.SetValue("IP", "127.0.0.1");
  o.Params.SetValue("PORT", std::to_string(sim.Port()));
  o.Params.SetValue("USER", "4477");
  o.Params.SetValue("PASSWORD", "secret");
  o.Params.SetValue("REC_TIMEOUT", "300");
  std::ostringstream out, err;
  std::atomic<bool> stop{false};
  EXPECT_EQ(RunCommand(o, out, err, stop), 2);
  const std::string prefix = "error: the SMSC at 127.0.0.1:" + std::to_string(sim.Port()) +
                             " never answered the login: 1 attempt, ";
  EXPECT_EQ(err.str().rfind(prefix, 0), 0u) << err.str();
  EXPECT_NE(err.str().find(" s waited (engine: Expected server answer is \"ACK\" or \"NAK\" (EMI error -1))"),
            std::string::npos)
      << err.str();
}

struct TCsvCase {
  const char* Line;
  TCsvLine Kind;
  const char* Recipient;
  const char* Text;
};

TEST(CsvInput, ReadsWholeLinesOrRefusesThem) {
  const TCsvCase cases[] = {
      {"+491,hi", TCsvLine::Message, "+491", "hi"},
      {" +491 ,hi there", TCsvLine::Message, "+491", "hi there"},
      {"491,\"a, b\"", TCsvLine::Message, "491", "a, b"},
      {"491,\"say \"\"x\"\"\"", TCsvLine::Message, "491", "say \"x\""},
      {"491,text\r", TCsvLine::Message, "491", "text"},
      {"  ", TCsvLine::Blank, "", ""},
      {"Recipient,Text", TCsvLine::Header, "", ""},
      {"491", TCsvLine::Bad, "", ""},
      {"491,a,b", TCsvLine::Bad, "", ""},
      {"491,\"open", TCsvLine::Bad, "", ""},
      {"491,\"x\"y", TCsvLine::Bad, "", ""},
      {"4 91,x", TCsvLine::Bad, "", ""},
      {"+,x", TCsvLine::Bad, "", ""},
  };
  for (const auto& c : cases) {
    TCsvMessage m{"sentinel", "sentinel"};
    std::string reason;
    EXPECT_EQ(ParseCsvLine(c.Line, m, reason), c.Kind) << c.Line;
    if (c.Kind == TCsvLine::Message) {
      EXPECT_EQ(m.Recipient, c.Recipient) << c.Line;
      EXPECT_EQ(m.Text, c.Text) << c.Line;
    } else {
      EXPECT_EQ(m.Recipient, "sentinel") << c.Line;  // nothing half-read
      EXPECT_EQ(c.Kind == TCsvLine::Bad, !reason.empty()) << c.Line;
    }
  }
  EXPECT_EQ(CsvField("plain"), "plain");
  EXPECT_EQ(CsvField("a,\"b\""), "\"a,\"\"b\"\"\"");
}

} // namespace
} // namespace tavrel::cli
