// tavrel-cli submit-file against the simulator, and the client's errors in plain words.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <random>
#include <regex>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "emi/format.h"
#include "emi/text/incoming_text.h"
#include "platform/socket.h"
#include "tools/emi_cli/cli_session.h"
#include "tools/emi_cli/cli_options.h"
#include "tools/emi_cli/csv_input.h"
#include "tools/emi_cli/durable_file.h"
#include "tools/emi_cli/progress.h"
#include "tools/emi_cli/report.h"
#include "tools/emi_cli/results_journal.h"
#include "tools/emi_cli/submit_file.h"
#include "tools/smsc_sim/sim_wire.h"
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
    // Unique to this process: other checkouts may run the same tests beside this one.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) c = c == '/' ? '_' : c;  // a parameterized test's "Name/Param"
    const std::string base = ::testing::TempDir() + "tavrel_cli_" + std::to_string(std::random_device{}()) + "_" + name;
    Input = base + ".csv";
    Results = base + ".out";
  }
  void TearDown() override {
    std::remove(Input.c_str());
    std::remove(Results.c_str());
    std::remove((Results + ".key").c_str());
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
  // The last submission result of each input line (its "sent" line and notifications left out).
  std::map<long, std::string> FinalByLine() {
    std::map<long, std::string> byLine;
    const auto lines = ResultLines();
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      if (l.find(",sent,") != std::string::npos || l.find(",delivered,") != std::string::npos) continue;
      byLine[std::stol(l.substr(0, l.find(',')))] = l;
    }
    return byLine;
  }
  // The recipients of the submits the simulator answered with an ACK, in order.
  std::vector<std::string> AcceptedBySimulator() {
    std::vector<std::string> out;
    for (const auto& f : Sim->Frames())
      if (!f.Incoming && f.Result && f.OT == 51 && f.Field(0) == "A") out.push_back(f.Field(2).substr(0, f.Field(2).find(':')));
    return out;
  }
  int SubmitsSeen() {
    int submits = 0;
    for (const auto& f : Sim->Frames()) submits += f.Incoming && f.OT == 51 ? 1 : 0;
    return submits;
  }
  void UseFiles() {
    Options.Command = TCommand::SubmitFile;
    Options.InputPath = Input;
    Options.ResultsPath = Results;
  }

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
  const auto lines = ResultLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "line,recipient,result,detail,note");
  auto byLine = FinalByLine();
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
  EXPECT_EQ(SubmitsSeen(), 4);
  EXPECT_NE(Err.str().find("messages sent 4: accepted 3, refused 1"), std::string::npos) << Err.str();
}

TEST_F(CliSubmitFile, TextsAndSendersThatCannotGoOutAreBadInputAlsoOnResume) {
  std::string cyrillic403;
  for (int i = 0; i < 403; ++i) cyrillic403 += "\xD0\x96";  // U+0416: 6 UCS2 parts hold 6 x 67 = 402
  WriteInput("recipient,text,sender\n"
             "+4915100000001,Caf\xC3\xA9 \xE2\x82\xAC,MyShop\n"
             "+4915100000002," + cyrillic403 + ",\n"
             "+4915100000003,hello,TwelveLetter\n");
  UseFiles();
  EXPECT_EQ(Run(), 1) << Err.str();
  auto byLine = FinalByLine();
  ASSERT_EQ(byLine.size(), 3u) << ::testing::PrintToString(ResultLines());
  EXPECT_EQ(byLine[2].rfind("2,+4915100000001,accepted,", 0), 0u) << byLine[2];
  EXPECT_EQ(byLine[3], "3,,bad input,,\"The text needs 7 parts, more than the 6 allowed (--max-parts)\"") << byLine[3];
  EXPECT_NE(Err.str().find("line 3 skipped: The text needs 7 parts"), std::string::npos) << Err.str();
  EXPECT_EQ(byLine[4].rfind("4,,bad input,,", 0), 0u) << byLine[4];
  EXPECT_EQ(SubmitsSeen(), 1);
  const auto texts = Sim->SubmitTexts();
  ASSERT_EQ(texts.size(), 1u);

  // Resumed, the same lines are still bad input: the input is the journal's and nothing more is sent.
  Options.Resume = true;
  Err.str("");
  EXPECT_EQ(Run(), 1) << Err.str();
  EXPECT_EQ(Err.str().find("not the one the results file"), std::string::npos) << Err.str();
  EXPECT_EQ(SubmitsSeen(), 1);
}

// A bad input field as long as a record may be (a recipient, a sender) is quoted short in its reason,
// and the results file resumes.
TEST_F(CliSubmitFile, LongBadFieldsLeaveAResultsFileThatResumes) {
  const std::string longRecipient = "49" + std::string(8150, 'x');  // its reason quoted whole passes 8 KiB
  const std::string longSender(8000, 'S');
  WriteInput("recipient,text,sender\n" + longRecipient + ",hi,\n+4915100000002,hi," + longSender +
             "\n+4915100000003,hi,\n");
  UseFiles();
  EXPECT_EQ(Run(), kExitIncomplete) << Err.str();
  for (const auto& line : ResultLines()) EXPECT_LT(line.size(), 200u) << line.substr(0, 200);
  auto byLine = FinalByLine();
  ASSERT_EQ(byLine.size(), 3u);
  EXPECT_NE(byLine[2].find("bad input"), std::string::npos) << byLine[2].substr(0, 200);
  EXPECT_NE(byLine[2].find("(8152 octets)"), std::string::npos) << byLine[2].substr(0, 200);
  EXPECT_NE(byLine[3].find("bad input"), std::string::npos) << byLine[3].substr(0, 200);
  EXPECT_EQ(SubmitsSeen(), 1);

  Options.Resume = true;
  Err.str("");
  EXPECT_EQ(Run(), kExitIncomplete) << Err.str();
  EXPECT_EQ(Err.str().find("not the one the results file"), std::string::npos) << Err.str();
  EXPECT_EQ(SubmitsSeen(), 1);
}

TEST_F(CliSubmitFile, NotificationsAreWaitedForAndRecorded) {
  WriteInput("+4915100000001,one\n+4915100000002,two\n");
  Options.Command = TCommand::SubmitFile;
  Options.InputPath = Input;
  Options.ResultsPath = Results;
  Options.NT = 1;
  Options.WaitSeconds = 20;
  EXPECT_EQ(Run(), 0) << Err.str();
  // Each message: its "sent" line, its acceptance at once, its notification as a later line.
  const auto lines = ResultLines();
  ASSERT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "line,recipient,result,detail,note");
  for (const char* prefix : {"1,+4915100000001,", "2,+4915100000002,"}) {
    std::vector<std::string> results;
    for (const auto& l : lines)
      if (l.rfind(prefix, 0) == 0) results.push_back(l.substr(std::string(prefix).size(), l.find(',', std::string(prefix).size()) - std::string(prefix).size()));
    EXPECT_EQ(results, (std::vector<std::string>{"sent", "accepted", "delivered"})) << prefix;
  }
}

TEST_F(CliSubmitFile, ANotificationRightBehindItsAcceptanceIsMatched) {
  // The SMSC notifies at once: each notification comes in right behind its message's acceptance,
  // before the run has taken that result. No sender: the notifications come with an empty AdC.
  TSimConfig config;
  config.Users.push_back({"4477", "secret"});
  config.NotifyDelayMs = 0;
  Sim = std::make_unique<TSmscSimulator>(config);
  Sim->Start();
  Options.Params.SetValue("PORT", std::to_string(Sim->Port()));
  const int count = 500;
  std::string input;
  for (int i = 1; i <= count; ++i) input += "+49151" + std::to_string(10000000 + i) + ",hello " + std::to_string(i) + "\n";
  WriteInput(input);
  Options.Command = TCommand::SubmitFile;
  Options.InputPath = Input;
  Options.ResultsPath = Results;
  Options.Window = 100;
  Options.NT = 1;
  Options.WaitSeconds = 30;
  EXPECT_EQ(Run(), 0) << Err.str() << Out.str();
  std::map<std::string, int> results;
  for (const auto& l : ResultLines()) {
    const auto from = l.find(',', l.find(',') + 1) + 1;
    ++results[l.substr(from, l.find(',', from) - from)];
  }
  EXPECT_EQ(results["delivered"], count) << ::testing::PrintToString(results);
  EXPECT_EQ(results["no notification"], 0);
}

// The result words of one input line after its "sent" line, in the order written.
std::vector<std::string> ResultsOf(const std::vector<std::string>& Lines, long Line) {
  std::vector<std::string> out;
  const std::string prefix = std::to_string(Line) + ",";
  for (const auto& l : Lines) {
    if (l.rfind(prefix, 0) != 0) continue;
    const auto from = l.find(',', prefix.size()) + 1;
    out.push_back(l.substr(from, l.find(',', from) - from));
  }
  return out;
}

// The SMSC may notify a message of the earlier run as soon as a resumed run's session is up, even
// before the answer to its login: the notification is the message's all the same.
TEST_F(CliSubmitFile, ANotificationDuringTheLoginOfAResumedRunIsMatched) {
  WriteInput("+4915100000001,hello\n");
  UseFiles();
  EXPECT_EQ(Run(), kExitOk) << Err.str();  // no notification asked for
  std::string stamp;  // DDMMYYhhmmss, as the SMSC's ACK gave it
  for (const auto& f : Sim->Frames())
    if (!f.Incoming && f.Result && f.OT == 51 && f.Field(0) == "A") stamp = f.Field(2).substr(f.Field(2).find(':') + 1);
  ASSERT_EQ(stamp.size(), 12u);

  Options.Resume = true;
  Options.NT = 1;
  Options.WaitSeconds = 5;
  Sim->SetAnswerDelay(500);  // the login's answer comes after the notification
  const std::size_t from = Sim->FrameCount();
  std::thread smsc([&] {
    if (Sim->WaitForFrameFrom(from, [](const TSimFrame& f) { return f.Incoming && f.OT == 60; }, 20000) < 0) return;
    Sim->SendRaw(BuildFrame(53, 90, 0, SimNotificationData("4477", "4915100000001", stamp, 0, 0, stamp)));
  });
  const int code = Run();
  smsc.join();
  EXPECT_EQ(code, kExitOk) << Err.str();
  const auto results = ResultsOf(ResultLines(), 1);
  EXPECT_EQ(results, (std::vector<std::string>{"sent", "accepted", "delivered"})) << ::testing::PrintToString(ResultLines());
}

// Two messages to one recipient accepted in one second share recipient and time stamp, all a
// notification names: it is pinned on neither. Outcomes that agree resolve the pair; outcomes that
// differ leave each message ambiguous, with what the pair's notifications said.
TEST_F(CliSubmitFile, NotificationsOfMessagesSharingRecipientAndStampAreNeverPinnedOnOne) {
  const struct {
    const char* Name;
    int Status, OddEvery;  // every notification's Dst, and every OddEvery-th one's "not delivered"
    const char* Each;      // what each message's last line must say
  } cases[] = {
      {"both delivered", 0, 0, "delivered"},
      {"both failed", 2, 0, "not delivered"},
      {"one of each", 0, 2, "no notification"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    WriteInput("+4915100000001,first\n+4915100000001,second\n");
    UseFiles();
    Options.NT = 1;
    Options.WaitSeconds = 20;
    Options.Window = 2;  // both in one write, answered in one: within one second once it has begun
    Sim->SetNotification(c.Status, 5);
    Sim->SetOddNotification(c.OddEvery, 2, 5);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::this_thread::sleep_for(std::chrono::seconds(1) -
                                (now - std::chrono::duration_cast<std::chrono::seconds>(now)));
    Run();
    std::vector<std::string> stamps;
    for (const auto& f : Sim->Frames())
      if (!f.Incoming && f.Result && f.OT == 51 && f.Field(0) == "A") stamps.push_back(f.Field(2));
    ASSERT_EQ(stamps.size(), 2u);
    ASSERT_EQ(stamps[0], stamps[1]) << "the two were not accepted in one second";
    // What the simulator told, in the client's words when the pair agrees.
    int delivered = 0, failed = 0;
    for (const auto& d : Sim->SubmitDecisions()) ++(d.NotifyStatus == 0 ? delivered : failed);
    ASSERT_EQ(delivered + failed, 2);
    const std::string expected = delivered == 2 ? "delivered" : failed == 2 ? "not delivered" : "no notification";
    EXPECT_EQ(expected, c.Each);
    const auto lines = ResultLines();
    for (long line = 1; line <= 2; ++line) {
      EXPECT_EQ(ResultsOf(lines, line), (std::vector<std::string>{"sent", "accepted", expected}))
          << ::testing::PrintToString(lines);
      if (expected != "no notification") continue;
      for (const auto& l : lines) {
        if (l.rfind(std::to_string(line) + ",", 0) != 0 || l.find(",no notification,") == std::string::npos) continue;
        EXPECT_NE(l.find("ambiguous: 2 submissions to +4915100000001 share the SMSC time stamp"), std::string::npos) << l;
        EXPECT_NE(l.find("1 delivered, 1 not delivered (reason 5)"), std::string::npos) << l;
      }
    }
    TearDown();
    Out.str("");
    Err.str("");
    Options = TOptions();
  }
}

// An account that refuses everything for throttling: the SMSC decided nothing about those messages,
// so none of them ends refused. The run stops by itself (exit 3, the reason named), the lines are
// not sent, and --resume sends every one of them once the account takes messages again.
TEST_F(CliSubmitFile, ThrottlingGiveUpStopsTheRunAndResumeSendsEveryLine) {
  std::string input;
  for (int i = 1; i <= 12; ++i) input += "+49151000000" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ",throttled\n";
  WriteInput(input);
  UseFiles();
  Options.SummaryJsonPath = Results + ".json";
  Sim->ThrottleSubmits(1, 4);
  EXPECT_EQ(Run(), kExitConnect) << Err.str();
  EXPECT_NE(Err.str().find("for throttling (NAK 04); submitting was stopped"), std::string::npos) << Err.str();
  EXPECT_NE(Err.str().find("messages sent 0:"), std::string::npos) << Err.str();
  EXPECT_NE(Err.str().find("--resume"), std::string::npos) << Err.str();
  std::ifstream json(Options.SummaryJsonPath);
  const std::string summary((std::istreambuf_iterator<char>(json)), std::istreambuf_iterator<char>());
  EXPECT_NE(summary.find("\"stop\": \"throttled\""), std::string::npos) << summary;
  std::remove(Options.SummaryJsonPath.c_str());
  for (const auto& [line, l] : FinalByLine()) EXPECT_NE(l.find(",not sent,"), std::string::npos) << l;
  EXPECT_TRUE(AcceptedBySimulator().empty());

  Sim->ThrottleSubmits(0);
  Options.Resume = true;
  Options.SummaryJsonPath.clear();
  Err.str("");
  EXPECT_EQ(Run(), kExitOk) << Err.str();
  const auto finals = FinalByLine();
  ASSERT_EQ(finals.size(), 12u);
  for (const auto& [line, l] : finals) EXPECT_NE(l.find(",accepted,"), std::string::npos) << l;
  const auto accepted = AcceptedBySimulator();
  EXPECT_EQ(std::set<std::string>(accepted.begin(), accepted.end()).size(), 12u);
  EXPECT_EQ(accepted.size(), 12u);
}

// The SMSC resets the link while the client writes as fast as the window allows: a message whose
// frame never left before the link broke is sent on the new session by the same run, never left
// "not sent" by a run that carried on; one written on the lost link stays unknown.
TEST_F(CliSubmitFile, MessagesNeverWrittenBeforeALinkResetGoOutOnTheNewSession) {
  std::string input;
  for (int i = 0; i < 3000; ++i) input += std::to_string(4915100000000LL + i) + ",reset " + std::to_string(i) + "\n";
  WriteInput(input);
  UseFiles();
  Options.Window = 100;
  Options.Params.SetValue("RECONNECT_TIMEOUT", "1");
  std::thread smsc([&] {
    for (int reset = 0; reset < 5; ++reset) {
      if (!Sim->WaitForFrame([&](const TSimFrame& f) { return f.Incoming && f.OT == 51 && f.Connection == reset + 1; },
                             20000))
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      Sim->AbortConnections();
    }
  });
  const int code = Run();
  smsc.join();
  EXPECT_LE(code, kExitIncomplete) << Err.str();
  std::map<std::string, int> acked;
  for (const auto& r : AcceptedBySimulator()) ++acked[r];
  long unknown = 0;
  for (const auto& [line, l] : FinalByLine()) {
    const std::string recipient = std::to_string(4915100000000LL + line - 1);
    SCOPED_TRACE(l);
    EXPECT_EQ(l.find(",not sent,"), std::string::npos);
    if (l.find(",accepted,") != std::string::npos) {
      EXPECT_EQ(acked[recipient], 1);
    } else {
      ++unknown;
      EXPECT_LE(acked[recipient], 1);
    }
  }
  EXPECT_EQ(FinalByLine().size(), 3000u);
  std::printf("%ld unknown after 5 resets\n", unknown);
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
  const auto lines = FinalByLine();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines.at(1).rfind("1,+4915100000001,no answer,,\"the SMSC never answered: 2 attempts, ", 0), 0u) << lines.at(1);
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
  EXPECT_EQ(RunCommand(o, out, err, stop), kExitConnect);
  const std::string prefix = "error: cannot connect to the SMSC at 127.0.0.1:" + std::to_string(port) + ": ";
  EXPECT_EQ(err.str().rfind(prefix, 0), 0u) << err.str();
  EXPECT_NE(err.str().find("(transport: "), std::string::npos) << err.str();
#ifndef _WIN32
  EXPECT_EQ(err.str().find("Windows"), std::string::npos) << err.str();  // the platform's own words
#endif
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
  EXPECT_EQ(RunCommand(o, out, err, stop), kExitConnect);
  const std::string prefix = "error: the SMSC at 127.0.0.1:" + std::to_string(sim.Port()) +
                             " never answered the login: 1 attempt, ";
  EXPECT_EQ(err.str().rfind(prefix, 0), 0u) << err.str();
  EXPECT_NE(err.str().find(" s waited (engine: Expected server answer is \"ACK\" or \"NAK\" (EMI error -1))"),
            std::string::npos)
      << err.str();
}


// Exit statuses: what the SMSC decided, and whether every input line could be sent.
TEST_F(CliSubmitFile, ExitStatusFollowsWhatTheSmscDecided) {
  struct TCase {
    const char* Name;
    std::string Input;
    int NakCode;       // for +4915100000002; 0: none
    int NT;
    int NotifyStatus;  // Dst of the simulator's notifications
    int Exit;
  };
  const TCase cases[] = {
      {"all accepted", "+4915100000001,a\n+4915100000002,b\n", 0, 0, 0, kExitOk},
      {"one refused", "+4915100000001,a\n+4915100000002,b\n", 24, 0, 0, kExitIncomplete},
      {"a bad line", "+4915100000001,a\nnonsense\n", 0, 0, 0, kExitIncomplete},
      {"all delivered", "+4915100000001,a\n", 0, 1, 0, kExitOk},
      {"not delivered", "+4915100000001,a\n", 0, 1, 2, kExitIncomplete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::remove(Results.c_str());
    WriteInput(c.Input);
    Sim->ClearFaults();
    Sim->NakRecipient("4915100000002", c.NakCode);
    Sim->SetNotification(c.NotifyStatus, 0);
    UseFiles();
    Options.NT = c.NT;
    Options.WaitSeconds = 20;
    EXPECT_EQ(Run(), c.Exit) << Err.str();
  }
}

// Problems with the input or the results file are found before the SMSC is contacted.
TEST_F(CliSubmitFile, InputAndResultsFileErrorsComeBeforeConnecting) {
  WriteInput("+4915100000001,a\n");
  struct TCase {
    std::string InputPath, ResultsPath;
    bool Resume;
    const char* Fragment;
  };
  const std::vector<TCase> cases = {
      {Input + ".missing", Results, false, "does not exist"},
      {::testing::TempDir(), Results, false, "is a directory"},
      {Input, ::testing::TempDir(), false, "cannot open the results file"},
      {Input, Results + ".missing", true, "cannot read the results file"},
      {Input, "", true, "--resume needs the --results file"},
#ifndef _WIN32
      {Input, "/dev/full", false, "refused: the results file '/dev/full' is not a regular file"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Fragment);
    Err.str("");
    UseFiles();
    Options.InputPath = c.InputPath;
    Options.ResultsPath = c.ResultsPath;
    Options.Resume = c.Resume;
    EXPECT_EQ(Run(), kExitUsage);
    EXPECT_NE(Err.str().find(c.Fragment), std::string::npos) << Err.str();
  }
  EXPECT_EQ(Sim->FrameCount(), 0u);  // nobody connected
}

TEST_F(CliSubmitFile, AFinishedRunIsNotRepeatedByMistake) {
  WriteInput("+4915100000001,a\n");
  UseFiles();
  EXPECT_EQ(Run(), kExitOk) << Err.str();
  EXPECT_EQ(Run(), kExitUsage);
  EXPECT_NE(Err.str().find("already holds results: continue that run with --resume"), std::string::npos) << Err.str();
  Options.Resume = true;
  EXPECT_EQ(Run(), kExitOk) << Err.str();
  EXPECT_EQ(SubmitsSeen(), 1);
  // An empty results file (a run that ended before its first line) is started afresh.
  std::ofstream(Results, std::ios::binary | std::ios::trunc).close();
  EXPECT_EQ(Run(), kExitOk) << Err.str();
  EXPECT_EQ(SubmitsSeen(), 2);
  EXPECT_EQ(ResultLines().at(0), "line,recipient,result,detail,note");
}

TEST_F(CliSubmitFile, CheckShowsEachMessagesEncodingAndPartsAndConnectsToNothing) {
  std::string cyrillic100;
  for (int i = 0; i < 100; ++i) cyrillic100 += "\xD0\x96";
  WriteInput("recipient,text,sender\n+4915100000001,a\xE2\x82\xAC,\n+4915100000002,\"" + std::string(200, 'x') +
             "\",\nbad\n+4915100000003,\xD0\x96,MyShop\n+4915100000004,b,ATwelveChars\n"
             "+4915100000005," + std::string(1000, 'y') + ",\n+4915100000006," + cyrillic100 + ",\n");
  UseFiles();
  Options.Check = true;
  EXPECT_EQ(Run(), kExitIncomplete);
  // A table of the messages that can go out, then the bad lines, then the counts.
  std::istringstream out(Out.str());
  std::vector<std::string> lines;
  for (std::string l; std::getline(out, l);) lines.push_back(l);
  const std::vector<std::string> expected = {
      "    line  recipient               encoding  parts  length",
      "       2  +4915100000001          gsm           1       3",  // the euro sign is an escape pair
      "       3  +4915100000002          gsm           2     200",
      "       5  +4915100000003          ucs2          1       1",
      "       8  +4915100000006          ucs2          2     100",
      "line 4: fewer fields than the header names",
      "line 6: The sender name \"ATwelveChars\" is longer than 11 characters",
      "line 7: The text needs 7 parts, more than the 6 allowed (--max-parts)",
      "checked: 4 messages to send in 6 parts (at most 6 each), 3 bad lines",
      "encodings: gsm 2 messages in 3 parts, ucs2 2 messages in 3 parts",
  };
  EXPECT_EQ(lines, expected) << Out.str();
  EXPECT_EQ(Sim->FrameCount(), 0u);
}

TEST_F(CliSubmitFile, StandardInputIsReadOnce) {
  std::istringstream piped("+4915100000001,a\n+4915100000002,\"two\nlines\"\n");
  auto* saved = std::cin.rdbuf(piped.rdbuf());
  UseFiles();
  Options.InputPath = "-";
  const int code = Run();
  std::cin.rdbuf(saved);
  EXPECT_EQ(code, kExitOk) << Err.str();
  EXPECT_EQ(SubmitsSeen(), 2);
  EXPECT_EQ(FinalByLine().size(), 2u);
}

#ifndef _WIN32
TEST_F(CliSubmitFile, AFifoIsReadOnce) {
  const std::string fifo = Input + ".fifo";
  std::remove(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << "+4915100000001,a\n+4915100000002,b\n"; });
  UseFiles();
  Options.InputPath = fifo;
  EXPECT_EQ(Run(), kExitOk) << Err.str();
  writer.join();
  std::remove(fifo.c_str());
  EXPECT_EQ(SubmitsSeen(), 2);
  EXPECT_EQ(FinalByLine().size(), 2u);
}
#endif

// What a file holds, "" when it cannot be read.
std::string FileText(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

#ifndef _WIN32
// The results file and its key hold recipients and what tells one text from another: they are made
// for their owner alone, whatever the umask says.
TEST_F(CliSubmitFile, TheResultsFileAndItsKeyAreMadeForTheirOwnerOnly) {
  WriteInput("+4915100000001,Your PIN is 1234\n");
  UseFiles();
  const mode_t saved = ::umask(0);
  const int code = Run();
  ::umask(saved);
  EXPECT_EQ(code, kExitOk) << Err.str();
  for (const std::string& path : {Results, Results + ".key"}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }
}

// In a folder other users can write, the results path may be a link, a pipe or a file someone else
// made: each is refused with one line that names the file and why, before connecting, and whatever
// it leads to is neither made nor changed.
TEST_F(CliSubmitFile, AResultsPathSomeoneElseCouldHavePreparedIsRefused) {
  WriteInput("+4915100000001,a\n");
  const std::string target = Results + ".target";
  const std::string journal = "line,recipient,result,detail,text\n1,+4915100000001,accepted,2026-12-15 10:00:00,\n";
  auto file = [](const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  };
  auto symlink = [](const std::string& to, const std::string& at) { ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0); };
  struct TCase {
    const char* Name;
    std::function<void()> Prepare;
    bool Resume;
    std::string Named;  // the file the error names
    const char* Cause;
  };
  const std::vector<TCase> cases = {
      {"a link to where a file would be made", [&] { symlink(target, Results); }, false, Results, "is a symbolic link"},
      {"a link to a file",
       [&] {
         file(target, "keep\n", 0600);
         symlink(target, Results);
       },
       false, Results, "is a symbolic link"},
      {"a link to a journal, resumed",
       [&] {
         file(target, journal, 0600);
         symlink(target, Results);
       },
       true, Results, "is a symbolic link"},
      {"an empty file others can write", [&] { file(Results, "", 0666); }, false, Results,
       "can be written by other users"},
      {"a journal others can write, resumed", [&] { file(Results, journal, 0666); }, true, Results,
       "can be written by other users"},
      {"a second name of another file",
       [&] {
         file(target, "", 0600);
         ASSERT_EQ(::link(target.c_str(), Results.c_str()), 0);
       },
       false, Results, "has other names"},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(Results.c_str(), 0600), 0); }, false, Results, "is not a regular file"},
      {"a link where the key goes", [&] { symlink(target, Results + ".key"); }, false, Results + ".key",
       "is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const std::string& path : {Results, Results + ".key", target}) std::remove(path.c_str());
    c.Prepare();
    const std::string before = FileText(target);
    const bool targetExisted = ::access(target.c_str(), F_OK) == 0;
    Err.str("");
    UseFiles();
    Options.Resume = c.Resume;
    EXPECT_EQ(Run(), kExitUsage);
    EXPECT_EQ(Err.str().rfind("error: ", 0), 0u) << Err.str();
    EXPECT_EQ(Err.str().find('\n'), Err.str().size() - 1) << Err.str();  // one line
    EXPECT_NE(Err.str().find("'" + c.Named + "'"), std::string::npos) << Err.str();
    EXPECT_NE(Err.str().find(c.Cause), std::string::npos) << Err.str();
    EXPECT_EQ(::access(target.c_str(), F_OK) == 0, targetExisted);
    EXPECT_EQ(FileText(target), before);
  }
  for (const std::string& path : {Results + ".key", target}) std::remove(path.c_str());
  EXPECT_EQ(Sim->FrameCount(), 0u);  // nobody connected
}

// A file another user made, empty or a journal to resume, is theirs: refused, and left as it was.
TEST_F(CliSubmitFile, AResultsFileOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  WriteInput("+4915100000001,a\n");
  for (const bool resume : {false, true}) {
    SCOPED_TRACE(resume ? "resumed" : "new");
    const std::string text = resume ? "line,recipient,result,detail,text\n" : "";
    std::ofstream(Results, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(::chmod(Results.c_str(), 0644), 0);
    ASSERT_EQ(::chown(Results.c_str(), 65534, 65534), 0);
    Err.str("");
    UseFiles();
    Options.Resume = resume;
    EXPECT_EQ(Run(), kExitUsage);
    EXPECT_NE(Err.str().find("'" + Results + "' belongs to another user"), std::string::npos) << Err.str();
    EXPECT_EQ(FileText(Results), text);
    EXPECT_FALSE(std::ifstream(Results + ".key").good());
  }
  EXPECT_EQ(Sim->FrameCount(), 0u);
}
#endif

// A "sent" line tells a resumed run whether an input line still holds the same message, and nothing
// more: a short text is not found again from it by trying every text (a PIN, a code).
TEST_F(CliSubmitFile, ASentLineCannotBeMatchedWithoutTheKey) {
  const std::vector<TCsvMessage> messages = {{1, "+4915100000001", "Your PIN is 1234", ""},
                                             {2, "+4915100000002", "Your PIN is 1235", "4477"}};
  WriteInput("recipient,text,sender\n+4915100000001,Your PIN is 1234,\n+4915100000002,Your PIN is 1235,4477\n");
  UseFiles();
  EXPECT_EQ(Run(), kExitOk) << Err.str();
  const std::string results = FileText(Results);
  int sent = 0;
  for (const auto& line : ResultLines()) {
    if (line.find(",sent,") == std::string::npos) continue;
    ++sent;
    EXPECT_NE(line.find(",sent,k1:"), std::string::npos) << line;
  }
  EXPECT_EQ(sent, 2);
  for (const TCsvMessage& m : messages) EXPECT_EQ(results.find(UnkeyedFingerprint(m)), std::string::npos) << results;
  // Nothing prints the key.
  std::string key = FileText(Results + ".key");
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  ASSERT_FALSE(key.empty());
  for (const std::string& shown : {results, Err.str(), Out.str()}) EXPECT_EQ(shown.find(key), std::string::npos);
}

// The key is the only way to match a keyed line with its input: without it, or with a key file that
// is not its owner's alone or holds no key, a resumed run cannot tell what was sent, and says so
// instead of sending anything again or skipping it. What a bad key file holds is never shown.
TEST_F(CliSubmitFile, AJournalWithoutItsKeyIsNotResumed) {
  WriteInput("+4915100000001,one\n+4915100000002,two\n");
  UseFiles();
  EXPECT_EQ(Run(), kExitOk) << Err.str();
  WriteInput("+4915100000001,one\n+4915100000002,two\n+4915100000003,three\n");
  const std::string key = Results + ".key", text = FileText(key), before = FileText(Results);
  ASSERT_FALSE(text.empty());
  auto write = [&](const std::string& bytes, int mode) {
    std::ofstream(key, std::ios::binary | std::ios::trunc) << bytes;
#ifndef _WIN32
    ASSERT_EQ(::chmod(key.c_str(), static_cast<mode_t>(mode)), 0);
#else
    (void)mode;
#endif
  };
  struct TCase {
    const char* Name;
    std::function<void()> Prepare;
    std::string Fragment;
  };
  const std::vector<TCase> cases = {
      {"missing", [&] { std::remove(key.c_str()); },
       "error: the key file '" + key + "' of the results file '" + Results + "' is missing"},
      {"not a key", [&] { write("secret-" + text.substr(0, 20), 0600); },
       "error: the key file '" + key + "' holds no key (64 hexadecimal digits)"},
#ifndef _WIN32
      {"writable by others", [&] { write(text, 0666); },
       "error: refused: the key file '" + key + "' can be written by other users"},
#endif
  };
  Options.Resume = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Prepare();
    Err.str("");
    EXPECT_EQ(Run(), kExitUsage);
    EXPECT_EQ(Err.str().rfind(c.Fragment, 0), 0u) << Err.str();
    EXPECT_EQ(Err.str().find(text.substr(0, 20)), std::string::npos) << Err.str();
    EXPECT_EQ(FileText(Results), before);
    EXPECT_EQ(SubmitsSeen(), 2);
  }
  // The key back: the run goes on.
  write(text, 0600);
  Err.str("");
  EXPECT_EQ(Run(), kExitOk) << Err.str();
  EXPECT_EQ(SubmitsSeen(), 3);
}

TEST(CliJournal, HmacSha256GivesTheKnownAnswers) {
  const struct {
    std::string Key, Data, Mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) {
    const auto mac = HmacSha256(reinterpret_cast<const std::uint8_t*>(c.Key.data()), c.Key.size(), c.Data);
    std::string hex;
    char digit[3];
    for (std::uint8_t b : mac) {
      std::snprintf(digit, sizeof digit, "%02x", b);
      hex += digit;
    }
    EXPECT_EQ(hex, c.Mac) << c.Data;
  }
}

// A keyed fingerprint changes with the key, the recipient, the sender and the text, and one field
// cannot be shifted into the next; one of an earlier version is checked the old way.
TEST(CliJournal, AFingerprintIsTheMessagesUnderItsKey) {
  std::array<std::uint8_t, TJournalKey::kSize> bytes{};
  const TJournalKey key(bytes);
  bytes[0] = 1;
  const TJournalKey other(bytes);
  const TCsvMessage m{1, "+491", "hi", "4477"};
  const std::string f = key.Fingerprint(m);
  EXPECT_EQ(f.rfind("k1:", 0), 0u);
  EXPECT_EQ(f.size(), 3u + 32u);
  EXPECT_TRUE(SameMessage(f, m, &key));
  EXPECT_FALSE(SameMessage(f, m, &other));
  EXPECT_FALSE(SameMessage(f, m, nullptr));
  for (const TCsvMessage& changed : {TCsvMessage{1, "+492", "hi", "4477"}, TCsvMessage{1, "+491", "hi!", "4477"},
                                     TCsvMessage{1, "+491", "hi", "4478"}, TCsvMessage{1, "+491h", "i", "4477"}})
    EXPECT_FALSE(SameMessage(f, changed, &key)) << changed.Recipient << "|" << changed.Text;
  EXPECT_TRUE(SameMessage(UnkeyedFingerprint(m), m, nullptr));
  EXPECT_FALSE(SameMessage(UnkeyedFingerprint(m), TCsvMessage{1, "+491", "ho", "4477"}, &key));
}

#ifndef _WIN32
// A write the system refuses raises at once, naming the file.
TEST(CliJournal, AFailedWriteRaises) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    TDurableFile file(fd, "/dev/full");
    try {
      file.Write("x\n");
      ADD_FAILURE() << "no error";
    } catch (const EOutputFile& e) {
      EXPECT_EQ(e.Message().rfind("writing the results file '/dev/full' failed: ", 0), 0u) << e.Message();
    }
  }
  ::close(fd);
}
#endif

// A results file as an interrupted run leaves it: line 1 accepted, line 2 written and never
// answered, line 3 never written, line 4 unanswered after its repeats, line 5 not reached.
// Its "sent" lines keyed (with its key file), or unkeyed as earlier versions wrote them.
struct CliResume : CliSubmitFile, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    CliSubmitFile::SetUp();
    WriteInput(kInput);
    std::optional<TJournalKey> key;
    if (GetParam()) key = TJournalKey::Make(Results);
    TCsvMessage m;
    auto sent = [&](long line, const char* recipient, const char* text) {
      m = TCsvMessage{line, recipient, text, ""};
      return std::to_string(line) + "," + recipient + ",sent," + (key ? key->Fingerprint(m) : UnkeyedFingerprint(m)) +
             ",\n";
    };
    std::ofstream(Results, std::ios::binary)
        << "line,recipient,result,detail,text\n"
        << sent(1, "+4915100000001", "one") << "1,+4915100000001,accepted,2026-12-15 10:00:00,\n"
        << sent(2, "+4915100000002", "two") << sent(3, "+4915100000003", "three")
        << "3,+4915100000003,not sent,,the link was closed\n" << sent(4, "+4915100000004", "four")
        << "4,+4915100000004,no answer,,the SMSC never answered\n"
        << "5,+49151000000";  // cut by the crash
    UseFiles();
    Options.Resume = true;
  }
  std::vector<std::string> SubmittedRecipients() {
    std::vector<std::string> out;
    for (const auto& f : Sim->Frames())
      if (f.Incoming && f.OT == 51) out.push_back(f.Field(0));
    return out;
  }
  static constexpr const char* kInput = "+4915100000001,one\n+4915100000002,two\n+4915100000003,three\n"
                                        "+4915100000004,four\n+4915100000005,five\n";
};

TEST_P(CliResume, SendsOnlyWhatHasNoResultAndListsTheUnknown) {
  EXPECT_EQ(Run(), kExitIncomplete) << Err.str();  // two may or may not have arrived
  const auto sent = SubmittedRecipients();
  ASSERT_EQ(sent.size(), 2u) << ::testing::PrintToString(sent);
  EXPECT_NE(sent[0].find("4915100000003"), std::string::npos);
  EXPECT_NE(sent[1].find("4915100000005"), std::string::npos);
  EXPECT_NE(Err.str().find("line 2 to +4915100000002 (sent)"), std::string::npos) << Err.str();
  EXPECT_NE(Err.str().find("line 4 to +4915100000004 (no answer)"), std::string::npos) << Err.str();
  // Appended, never rewritten: the old lines are still there as they were, and the line the crash
  // cut stays apart from the first line appended.
  const auto lines = ResultLines();
  EXPECT_EQ(lines[2], "1,+4915100000001,accepted,2026-12-15 10:00:00,");
  ASSERT_GT(lines.size(), 9u);
  EXPECT_EQ(lines[8], "5,+49151000000");
  EXPECT_EQ(lines[9].rfind("3,+4915100000003,sent,", 0), 0u) << lines[9];
  EXPECT_EQ(FinalByLine().at(5).rfind("5,+4915100000005,accepted,", 0), 0u);
}

TEST_P(CliResume, ResendUnknownSendsThemToo) {
  Options.ResendUnknown = true;
  EXPECT_EQ(Run(), kExitOk) << Err.str();
  EXPECT_EQ(SubmittedRecipients().size(), 4u);
}

TEST_P(CliResume, AnotherInputIsRefused) {
  WriteInput("+4915100000001,one\n+4915100000002,TWO\n+4915100000003,three\n+4915100000004,four\n");
  EXPECT_EQ(Run(), kExitUsage);
  EXPECT_NE(Err.str().find("the input is not the one the results file"), std::string::npos) << Err.str();
  EXPECT_NE(Err.str().find("line 2 holds another message"), std::string::npos) << Err.str();
  EXPECT_EQ(Sim->FrameCount(), 0u);
}

// The lines appended are keyed, whatever the lines before them: resumed again, both kinds are
// checked against the input, and only the line added to it goes out.
TEST_P(CliResume, GoesOnWithKeyedLinesAndResumesAgain) {
  EXPECT_EQ(Run(), kExitIncomplete) << Err.str();
  const auto lines = ResultLines();
  ASSERT_GT(lines.size(), 9u);
  int keyed = 0;
  for (std::size_t i = 9; i < lines.size(); ++i)
    if (lines[i].find(",sent,") != std::string::npos) {
      EXPECT_NE(lines[i].find(",sent,k1:"), std::string::npos) << lines[i];
      ++keyed;
    }
  EXPECT_EQ(keyed, 2);
#ifndef _WIN32
  // The key is its owner's alone, and so is the results file now (written 0644 above, as earlier
  // versions made them).
  for (const std::string& path : {Results, Results + ".key"}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 077, 0u) << path;
  }
#endif
  WriteInput(std::string(kInput) + "+4915100000006,six\n");
  Err.str("");
  EXPECT_EQ(Run(), kExitIncomplete) << Err.str();
  EXPECT_EQ(Err.str().find("not the one the results file"), std::string::npos) << Err.str();
  const auto sent = SubmittedRecipients();
  ASSERT_EQ(sent.size(), 3u) << ::testing::PrintToString(sent);
  EXPECT_NE(sent[2].find("4915100000006"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Fingerprints, CliResume, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Keyed" : "Unkeyed"; });

// Stop (Ctrl-C): nothing new is written, the answers in flight are waited for and recorded.
TEST_F(CliSubmitFile, StopWaitsForTheAnswersInFlight) {
  std::string input;
  for (int i = 0; i < 200; ++i) input += "+49151" + std::to_string(10000000 + i) + ",stop test\n";
  WriteInput(input);
  Sim->SetAnswerDelay(200);
  UseFiles();
  Options.Window = 5;
  std::thread stopper([&] {
    Sim->WaitForFrame([](const TSimFrame& f) { return f.Incoming && f.OT == 51; }, 20000);
    Stop.store(true);
  });
  const int code = Run();
  stopper.join();
  EXPECT_EQ(code, kExitIncomplete) << Err.str();
  EXPECT_NE(Err.str().find("interrupted"), std::string::npos) << Err.str();
  const auto finals = FinalByLine();
  const auto accepted = AcceptedBySimulator();
  EXPECT_LT(accepted.size(), 200u);
  long acceptedLines = 0;
  for (const auto& [line, text] : finals) acceptedLines += text.find(",accepted,") != std::string::npos ? 1 : 0;
  EXPECT_EQ(static_cast<std::size_t>(acceptedLines), accepted.size());
  EXPECT_EQ(finals.size(), static_cast<std::size_t>(SubmitsSeen()));  // every message written has its result
}

std::string ReadWhole(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Stopped (Ctrl-C), the summary names the input lines left and the command that sends them, and
// --summary-json says the same for a script. Resumed, the totals are the whole campaign's, with this
// run's share beside them.
TEST_F(CliSubmitFile, AStopNamesTheLinesLeftAndTheCommandThatResumes) {
  std::string input = "recipient,text\n";
  for (int i = 0; i < 200; ++i) input += "+49151" + std::to_string(10000000 + i) + ",stop test\n";
  WriteInput(input);
  Sim->SetAnswerDelay(100);
  UseFiles();
  Options.Window = 5;
  Options.ConfigPaths = {"my smsc.ini"};
  Options.ConfigSource = "--config";
  Options.SetArgs = {"REC_TIMEOUT=5000"};
  const std::string json = Results + ".json";
  Options.SummaryJsonPath = json;
  std::thread stopper([&] {
    Sim->WaitForFrame([](const TSimFrame& f) { return f.Incoming && f.OT == 51; }, 20000);
    Stop.store(true);
  });
  const int code = Run();
  stopper.join();
  EXPECT_EQ(code, kExitIncomplete) << Err.str();

  // What the results file says was done; the rest is left ("not sent" lines among it).
  long accepted = 0, notSent = 0;
  const auto finals = FinalByLine();
  for (const auto& [line, text] : finals) {
    accepted += text.find(",accepted,") != std::string::npos ? 1 : 0;
    notSent += text.find(",not sent,") != std::string::npos ? 1 : 0;
  }
  ASSERT_EQ(accepted + notSent, static_cast<long>(finals.size())) << ::testing::PrintToString(finals);
  const long left = 200 - accepted;
  ASSERT_GT(left, 0);
  // Paths as the summary writes them: quoted for the shell when they hold a backslash (Windows temp
  // paths), and in JSON with the backslash escaped.
  const auto shellPath = [](const std::string& p) { return p.find('\\') == std::string::npos ? p : "'" + p + "'"; };
  const auto jsonText = [](const std::string& p) {
    std::string out;
    for (char c : p) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
  };
  const std::string resume = "tavrel-cli --config 'my smsc.ini' --set REC_TIMEOUT=5000 submit-file " + shellPath(Input) +
                             " --results " + shellPath(Results) + " --resume --window 5";
  EXPECT_NE(Err.str().find("interrupted: " + std::to_string(left) + " input lines not sent yet; to send them:\n  " +
                           resume + "\n"),
            std::string::npos)
      << Err.str();
  EXPECT_EQ(Err.str().find("secret"), std::string::npos) << Err.str();

  const auto counts = [](long sent, long accepted, long notSent) {
    return "{\"sent\": " + std::to_string(sent) + ", \"accepted\": " + std::to_string(accepted) +
           ", \"refused\": 0, \"unknown\": 0, \"not_sent\": " + std::to_string(notSent) +
           ", \"bad_input\": 0, \"delivered\": 0, \"not_delivered\": 0, \"no_notification\": 0, \"buffered\": 0}";
  };
  const auto summary = [&] {
    return std::regex_replace(ReadWhole(json), std::regex("\"seconds\": [0-9]+\\.[0-9]{3},"), "\"seconds\": S,");
  };
  EXPECT_EQ(summary(), "{\n"
                       "  \"command\": \"submit-file\",\n"
                       "  \"input\": \"" + jsonText(Input) + "\",\n"
                       "  \"results\": \"" + jsonText(Results) + "\",\n"
                       "  \"resumed\": false,\n"
                       "  \"stop\": \"interrupted\",\n"
                       "  \"exit_status\": 1,\n"
                       "  \"seconds\": S,\n"
                       "  \"lines_left\": " + std::to_string(left) + ",\n"
                       "  \"resume_command\": \"" + jsonText(resume) + "\",\n"
                       "  \"counts\": " + counts(accepted + notSent, accepted, notSent) + ",\n"
                       "  \"this_run\": " + counts(accepted + notSent, accepted, notSent) + "\n"
                       "}\n");
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(json.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

  // Resumed: the campaign's totals, and what this run sent.
  Stop.store(false);
  Sim->SetAnswerDelay(0);
  Options.Resume = true;
  Err.str("");
  EXPECT_EQ(Run(), kExitOk) << Err.str();
  const std::string l = std::to_string(left);
  EXPECT_NE(Err.str().find("campaign: messages sent 200: accepted 200, refused 0, unknown or unanswered 0, not sent "
                           "0; bad lines skipped 0\nthis run: messages sent " + l + ": accepted " + l +
                           ", refused 0, unknown or unanswered 0, not sent 0; bad lines skipped 0\n"),
            std::string::npos)
      << Err.str();
  EXPECT_EQ(Err.str().find("not sent yet"), std::string::npos) << Err.str();
  const std::string after = summary();
  EXPECT_NE(after.find("\"resumed\": true,\n  \"stop\": null,\n  \"exit_status\": 0,"), std::string::npos) << after;
  EXPECT_NE(after.find("\"lines_left\": 0,\n  \"resume_command\": null,"), std::string::npos) << after;
  EXPECT_NE(after.find("\"counts\": " + counts(200, 200, 0) + ",\n  \"this_run\": " + counts(left, left, 0)),
            std::string::npos)
      << after;
  std::remove(json.c_str());
}

// The command a stopped run prints gives the next run the same messages: the options that shape
// them, quoted for the shell where they need it, and never the password.
TEST(CliSummary, TheResumeCommandCarriesTheRunsOptions) {
  TOptions o;
  o.InputPath = "in.csv";
  o.ResultsPath = "out.csv";
  o.Params.SetValue("PASSWORD", "secret");
  EXPECT_EQ(ResumeCommand(o), "tavrel-cli submit-file in.csv --results out.csv --resume");
  o.ConfigPaths = {"tavrel.ini"};
  o.ConfigSource = "found in the current folder";  // found again by itself
  EXPECT_EQ(ResumeCommand(o), "tavrel-cli submit-file in.csv --results out.csv --resume");

  o.ConfigSource = "--config";
  o.InputPath = "it's here.csv";
  o.ResendUnknown = true;
  o.From = "My Shop";
  o.NT = 3;
  o.WaitSeconds = 60;
  o.Rate = 12.5;
  o.Window = 20;
  o.Text.Encoding = TEncodingChoice::Ucs2;
  o.Text.MaxParts = 3;
  o.Input.Delimiter = ';';
  o.Input.Encoding = TInputEncoding::Cp1252;
  EXPECT_EQ(ResumeCommand(o), "tavrel-cli --config tavrel.ini submit-file 'it'\\''s here.csv' --results out.csv "
                              "--resume --resend-unknown --window 20 --rate 12.5 --from 'My Shop' --nt 3 --wait 60 "
                              "--encoding ucs2 --max-parts 3 --input-encoding cp1252 --delimiter ';'");
}

TEST(CliSummary, JsonStringsEscapeEveryControlCharacter) {
  EXPECT_EQ(JsonString("say \"hi\"\\ \n\t\x01\x1b[2J\x7f caf\xC3\xA9 \xE2\x80\xAE \xFF"),
            "\"say \\\"hi\\\"\\\\ \\u000a\\u0009\\u0001\\u001b[2J\\u007f caf\xC3\xA9 \xE2\x80\xAE \\ufffd\"");
  EXPECT_EQ(JsonString(""), "\"\"");
}

// The rate is that of the last few seconds (an average since the login would hide a slowdown for
// minutes) and the time left follows it; after a stop the answers still awaited are named.
TEST(CliProgress, TheRateIsTheLastSecondsAndTheTimeLeftFollowsIt) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "plain");
    std::ostringstream out;
    TProgress progress(out, terminal, 10000, [&now] { return now; });
    TProgressCounts c;
    const auto run = [&](int seconds, long perSecond) {
      for (int i = 0; i < seconds; ++i) {
        now += std::chrono::seconds(1);
        c.Done += perSecond;
        c.Submitted = c.Done + 5;
        c.Refused = c.Done / 100;
        c.Accepted = c.Done - c.Refused;
        progress.Update(c);
      }
    };
    const auto last = [&] {
      out.str("");
      progress.Update(c, true);
      return out.str();
    };
    const struct {
      int Seconds;
      long PerSecond;
      const char* Plain;
      const char* Terminal;  // after the bar
    } steps[] = {
        {60, 10, "progress: 600 of 10000 answered, 605 sent, accepted 594, refused 6, 10 msg/s, ETA 15:40\n",
         "600/10000   6%  10 msg/s  ETA 15:40  accepted 594, refused 6\033[K"},
        {10, 100, "progress: 1600 of 10000 answered, 1605 sent, accepted 1584, refused 16, 100 msg/s, ETA 1:24\n",
         "1600/10000  16%  100 msg/s  ETA 1:24  accepted 1584, refused 16\033[K"},
        {10, 0, "progress: 1600 of 10000 answered, 1605 sent, accepted 1584, refused 16, 0 msg/s, ETA -\n",
         "1600/10000  16%  0 msg/s  ETA -  accepted 1584, refused 16\033[K"},
    };
    for (const auto& step : steps) {
      run(step.Seconds, step.PerSecond);
      const std::string line = last();
      if (terminal) {
        EXPECT_EQ(line.rfind("\r[", 0), 0u) << line;
        EXPECT_NE(line.find(std::string("] ") + step.Terminal), std::string::npos) << line;
      } else {
        EXPECT_EQ(line, step.Plain);
      }
    }
    out.str("");
    progress.Stopping(c, 5);
    EXPECT_NE(out.str().find("stopping: waiting for 5 answers"), std::string::npos) << out.str();
  }
  EXPECT_EQ(FormatDuration(3725), "1:02:05");
  EXPECT_EQ(FormatDuration(-1), "-");
}

// Long texts: split as the text layer splits them, one result line per message whatever its parts,
// compared with what the simulator received, decided and decoded.
struct CliSplit : CliSubmitFile {
  static std::string Cyrillic(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\xD0\x96";
    return s;
  }
  // The results of one input line, "result,detail,text" each, in the order written.
  std::vector<std::string> LinesOf(long line) {
    std::vector<std::string> out;
    const std::string prefix = std::to_string(line) + ",";
    for (const auto& l : ResultLines()) {
      if (l.rfind(prefix, 0) != 0) continue;
      const std::size_t afterRecipient = l.find(',', prefix.size());
      out.push_back(l.substr(afterRecipient + 1));
    }
    return out;
  }
  // Each submission the simulator received: recipient, part (0 unsplit) and what it decided.
  struct TPartSeen {
    std::string Recipient;
    int Part;
    TSimDecision Decision;
  };
  std::vector<TPartSeen> PartsSeen() {
    std::vector<TPartSeen> out;
    const auto decisions = Sim->SubmitDecisions();
    std::size_t i = 0;
    for (const auto& f : Sim->Frames()) {
      if (!f.Incoming || f.OT != 51 || f.Result) continue;
      const TIncomingText t = DecodeIncomingText(f.Field(18), f.Field(20), f.Field(30));
      EXPECT_LT(i, decisions.size());
      if (i >= decisions.size()) break;
      EXPECT_EQ(decisions[i].TRN, f.TRN);
      out.push_back({f.Field(0), t.Concatenated ? t.Concat.Sequence : 0, decisions[i++]});
    }
    return out;
  }
};

TEST_F(CliSplit, LongTextsGoOutInPartsAndArriveWhole) {
  const std::string gsm161(161, 'g');
  WriteInput("+4915100000001," + Cyrillic(300) + "\n+4915100000002," + gsm161 + "\n+4915100000003," + Cyrillic(100) +
             "\n");
  UseFiles();
  EXPECT_EQ(Run(), kExitOk) << Err.str();
  // What the simulator decoded, parts joined: exactly the texts of the input.
  const auto texts = Sim->SubmitTexts();
  ASSERT_EQ(texts.size(), 3u);
  std::map<std::string, TSimSubmitText> byRecipient;
  for (const auto& t : texts) byRecipient[t.Recipient] = t;
  const struct {
    const char* Recipient;
    std::string Text;
    const char* Encoding;
    int Parts;
  } expected[] = {{"4915100000001", Cyrillic(300), "ucs2", 5},
                  {"4915100000002", gsm161, "gsm", 2},
                  {"4915100000003", Cyrillic(100), "ucs2", 2}};
  for (const auto& e : expected) {
    const TSimSubmitText& t = byRecipient[e.Recipient];
    EXPECT_EQ(t.Text, e.Text) << e.Recipient;
    EXPECT_EQ(t.Encoding, e.Encoding) << e.Recipient;
    EXPECT_EQ(t.Parts, e.Parts) << e.Recipient;
    EXPECT_TRUE(t.Complete) << e.Recipient;
  }
  // One result line per message, with every part's time stamp as the simulator's ACKs gave them.
  const auto accepted = AcceptedBySimulator();
  EXPECT_EQ(accepted.size(), 9u);
  for (long line = 1; line <= 3; ++line) {
    const auto results = LinesOf(line);
    ASSERT_EQ(results.size(), 2u) << ::testing::PrintToString(results);  // sent, accepted
    EXPECT_EQ(results[1].rfind("accepted,", 0), 0u) << results[1];
    const std::string parts = std::to_string(expected[line - 1].Parts) + " parts accepted at ";
    EXPECT_NE(results[1].find(parts), std::string::npos) << results[1];
  }
}

TEST_F(CliSplit, ARefusedPartIsNamedAndNothingIsSentAgainOnResume) {
  WriteInput("+4915100000001," + std::string(400, 'x') + "\n");  // 3 parts
  Sim->ThrottleSubmits(2, 24);  // the second submission, part 2, is refused
  UseFiles();
  EXPECT_EQ(Run(), kExitIncomplete) << Err.str();
  const auto seen = PartsSeen();
  ASSERT_EQ(seen.size(), 3u) << "every part written once";
  std::string failed;
  for (const auto& p : seen)
    if (p.Decision.NakCode >= 0) failed = "part " + std::to_string(p.Part) + "/3 refused: " + std::to_string(p.Decision.NakCode);
  EXPECT_EQ(failed, "part 2/3 refused: 24");
  EXPECT_EQ(LinesOf(1).back(), "refused,24,part 2/3 refused: 24-Message too long");
  // The message has its result: resumed, nothing is sent again.
  Options.Resume = true;
  Err.str("");
  EXPECT_EQ(Run(), kExitIncomplete) << Err.str();
  EXPECT_EQ(SubmitsSeen(), 3);
}

TEST_F(CliSplit, PartsAreNotifiedEachAndAMessageIsDeliveredWhenAllOfThemAre) {
  // Line 1 in 3 parts, line 2 in 2, line 3 in one: the simulator's 3rd and 6th notifications say
  // "not delivered".
  WriteInput("+4915100000001," + std::string(400, 'x') + "\n+4915100000002," + std::string(200, 'y') +
             "\n+4915100000003,short\n");
  Sim->SetOddNotification(3, 2, 5);
  UseFiles();
  Options.NT = 1;
  Options.WaitSeconds = 20;
  Options.Window = 1;  // every part answered before the next: the notifications come in order
  // Each answer 150 ms late: a part's notification (50 ms after its answer) comes before the
  // message's last part is answered, that is before the message has its result.
  Sim->SetAnswerDelay(150);
  EXPECT_EQ(Run(), kExitIncomplete) << Err.str();
  // What each message's notification line must say, from the simulator's record.
  std::map<std::string, std::string> failed;  // by recipient
  std::map<std::string, int> parts;
  for (const auto& p : PartsSeen()) {
    parts[p.Recipient] = std::max(parts[p.Recipient], p.Part);
    ASSERT_GE(p.Decision.NotifyStatus, 0);
  }
  for (const auto& p : PartsSeen()) {
    if (p.Decision.NotifyStatus != 2) continue;
    std::string& f = failed[p.Recipient];
    f += (f.empty() ? "" : "; ") +
         (p.Part > 0 ? "part " + std::to_string(p.Part) + "/" + std::to_string(parts[p.Recipient]) + " " : "") +
         "reason 5";
  }
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed["4915100000001"], "part 3/3 reason 5");
  EXPECT_EQ(failed["4915100000003"], "reason 5");
  const char* recipients[] = {"4915100000001", "4915100000002", "4915100000003"};
  for (long line = 1; line <= 3; ++line) {
    const auto results = LinesOf(line);
    ASSERT_EQ(results.size(), 3u) << ::testing::PrintToString(results);  // sent, accepted, notified
    const std::string& last = results.back();
    const auto it = failed.find(recipients[line - 1]);
    if (it == failed.end()) {
      EXPECT_EQ(last.rfind("delivered,", 0), 0u) << last;
    } else {
      EXPECT_EQ(last.rfind("not delivered,", 0), 0u) << last;
      EXPECT_EQ(last.substr(last.rfind(',') + 1), it->second) << last;
    }
  }
  EXPECT_NE(Err.str().find("delivered 1, not delivered or no notification 2"), std::string::npos) << Err.str();
}

TEST_F(CliSplit, MoreThanMaxPartsIsRefusedNamingTheLineThePartsAndTheLimit) {
  WriteInput("+4915100000001,short\n+4915100000002," + std::string(161, 'x') + "\n");
  UseFiles();
  Options.Text.MaxParts = 1;
  EXPECT_EQ(Run(), kExitIncomplete) << Err.str();
  EXPECT_NE(Err.str().find("line 2 skipped: The text needs 2 parts, more than the 1 allowed (--max-parts)"),
            std::string::npos)
      << Err.str();
  EXPECT_EQ(SubmitsSeen(), 1);
}

TEST_F(CliSplit, ResumeNeverSendsAnAcceptedPartAgain) {
  // The run before ended with line 1 partly accepted (unknown) and line 2 accepted in 2 parts.
  const std::string texts[] = {std::string(200, 'x'), std::string(200, 'y'), std::string(200, 'z')};
  std::string input;
  for (int i = 0; i < 3; ++i) input += "+491510000000" + std::to_string(i + 1) + "," + texts[i] + "\n";
  WriteInput(input);
  auto sent = [&](int line) {
    const TCsvMessage m{line, "+491510000000" + std::to_string(line), texts[line - 1], ""};
    return std::to_string(line) + "," + m.Recipient + ",sent," + UnkeyedFingerprint(m) + ",\n";
  };
  std::ofstream(Results, std::ios::binary)
      << "line,recipient,result,detail,text\n" << sent(1)
      << "1,+4915100000001,unknown,,part 2/2 unknown: the link to the SMSC was lost before it answered\n" << sent(2)
      << "2,+4915100000002,accepted,2026-12-15 10:00:00,\"2 parts accepted at 2026-12-15 10:00:00, 2026-12-15 "
         "10:00:01\"\n";
  UseFiles();
  Options.Resume = true;
  Options.NT = 1;
  Options.WaitSeconds = 1;
  EXPECT_EQ(Run(), kExitIncomplete) << Err.str();
  EXPECT_NE(Err.str().find("line 1 to +4915100000001 (unknown)"), std::string::npos) << Err.str();
  const auto seen = PartsSeen();
  ASSERT_EQ(seen.size(), 2u);  // line 3's parts only
  for (const auto& p : seen) EXPECT_EQ(p.Recipient, "4915100000003");
  EXPECT_EQ(LinesOf(3).back().rfind("delivered,", 0), 0u) << LinesOf(3).back();
  // Line 2's parts were awaited by the stamps its line names; none comes for them in this run.
  EXPECT_EQ(LinesOf(2).back(), "no notification,,\"none in time for part 1/2, part 2/2\"");

  // Only when asked: the partly accepted message again, every part of it.
  Options.ResendUnknown = true;
  Options.NT = 0;
  Err.str("");
  EXPECT_EQ(Run(), kExitOk) << Err.str();
  const auto again = PartsSeen();
  ASSERT_EQ(again.size(), 4u);
  EXPECT_EQ(again[2].Recipient, "4915100000001");
  EXPECT_EQ(again[3].Recipient, "4915100000001");
}

// Every record the writer makes is read back, and so are the long records of earlier versions (which
// quoted a bad field whole, its quotes doubled).
TEST(CliJournal, TheReaderTakesEveryRecordTheWriterWrote) {
  std::string old = "line,recipient,result,detail,text\n";
  old += "1,,bad input,," + CsvField("the recipient \"" + std::string(8190, '"') + "\" is not a number") + "\n";
  std::istringstream oldFile(old);
  EXPECT_EQ(ReadJournal(oldFile, "old").at(1).Result, "bad input");

  const std::string path = ::testing::TempDir() + "tavrel_journal_" + std::to_string(std::random_device{}());
  {
    TDurableFile file(path, TDurableFile::TMode::Create);
    TResultsJournal journal(file);
    file.Write(std::string(kResultsHeader) + "\n");
    journal.Add(1, std::string(70000, '"'), "bad input", std::string(70000, ','), std::string(70000, '"'));
    journal.Add(2, "+491", "refused", "4", "\xD0\x96" + std::string(9000, '\n'));
    journal.Finish();
  }
  const auto entries = ReadJournal(path);
  std::remove(path.c_str());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.at(1).Result, "bad input");
  EXPECT_EQ(entries.at(2).Result, "refused");
}

// A line that a crash cut inside a quoted field never takes the lines the next run appends after it,
// whatever their fields hold.
TEST(CliJournal, ALineCutInsideAQuotedFieldTakesNothingAfterIt) {
  for (const char* next : {"\",x\"", "\"\"", "\"  ,\"", "\"\nx\",y"}) {
    SCOPED_TRACE(next);
    std::istringstream in(std::string("line,recipient,result,detail,text\n"
                                      "7,+491,sent,00aa,\"Hi, the"  // cut here by the crash
                                      "\n"                           // the resumed run's line break
                                      "8,+492,accepted,180723121500,") +
                          next + "\n9,+493,refused,24,\n");
    const auto entries = ReadJournal(in, "results.csv");
    ASSERT_EQ(entries.count(9), 1u);
    EXPECT_EQ(entries.at(9).Result, "refused");
    // A field the writer would have kept on its line: the line is refused, never joined to the next.
    if (std::string(next).find('\n') != std::string::npos) continue;
    ASSERT_EQ(entries.count(8), 1u);
    EXPECT_EQ(entries.at(8).Result, "accepted");
  }
  // The writer keeps every record on one line.
  std::ostringstream text;
  const std::string path = ::testing::TempDir() + "tavrel_journal_" + std::to_string(std::random_device{}());
  {
    TDurableFile file(path, TDurableFile::TMode::Create);
    TResultsJournal journal(file);
    journal.Add(1, "+491", "bad input", "", "two\nlines\r\nand a CR\r");
    journal.Finish();
  }
  std::ifstream back(path, std::ios::binary);
  text << back.rdbuf();
  std::remove(path.c_str());
  EXPECT_EQ(text.str(), "1,+491,bad input,,two lines  and a CR \n");
}

TEST(CliJournal, PartStampsAreReadBack) {
  const std::vector<std::string> stamps = {"2026-12-15 19:10:00", "2026-12-15 19:10:01"};
  EXPECT_EQ(PartStampsText(stamps), "2 parts accepted at 2026-12-15 19:10:00, 2026-12-15 19:10:01");
  EXPECT_EQ(ReadPartStamps(PartStampsText(stamps)), stamps);
  EXPECT_EQ(ReadPartStamps(PartStampsText(stamps) + "; accepted after 1 throttling refusal"), stamps);
  EXPECT_TRUE(ReadPartStamps("").empty());
  EXPECT_TRUE(ReadPartStamps("accepted after 2 throttling refusals").empty());
  EXPECT_TRUE(ReadPartStamps("3 parts accepted at 2026-12-15 19:10:00").empty());
}

} // namespace
} // namespace tavrel::cli
