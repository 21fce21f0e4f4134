// The command line of tavrel-cli: where parameters come from, and that the password never comes from
// the command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/exceptions.h"
#include "tools/emi_cli/cli_options.h"

namespace tavrel::cli {
namespace {

std::string WriteTempFile(const std::string& text) {
  const std::string path = testing::TempDir() + "tavrel_cli_params.ini";
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(CliOptions, ParametersFromFileEnvironmentAndSetInThatOrder) {
  const std::string path = WriteTempFile("# comment\r\nIP=10.0.0.1\r\nPORT=1\r\nPASSWORD=from-file\r\nUSER=a\r\n");
  const TOptions o = ParseOptions({"--config", path, "--set", "port=2775", "submit", "--to", "+49151", "--text",
                                   "hi", "--nt", "7", "--validity", "12"},
                                  "from-env");
  EXPECT_EQ(o.Command, TCommand::Submit);
  EXPECT_EQ(o.Params.Value("IP"), "10.0.0.1");
  EXPECT_EQ(o.Params.Value("PORT"), "2775");
  EXPECT_EQ(o.Params.Value("PASSWORD"), "from-env");
  EXPECT_EQ(o.Params.Value("USER"), "a");
  EXPECT_EQ(o.To, "+49151");
  EXPECT_EQ(o.Message, "hi");
  EXPECT_EQ(o.NT, 7);
  EXPECT_DOUBLE_EQ(o.ValidityHours, 12);
  std::remove(path.c_str());
}

TEST(CliOptions, SubmitFileTakesItsInputAndWindow) {
  const TOptions o = ParseOptions({"submit-file", "campaign.csv", "--results", "out.csv", "--window", "100",
                                   "--rate", "250", "--nt", "1", "--wait", "5"},
                                  nullptr);
  EXPECT_EQ(o.Command, TCommand::SubmitFile);
  EXPECT_EQ(o.InputPath, "campaign.csv");
  EXPECT_EQ(o.ResultsPath, "out.csv");
  EXPECT_EQ(o.Window, 100);
  EXPECT_DOUBLE_EQ(o.Rate, 250);
  EXPECT_EQ(o.NT, 1);
  EXPECT_EQ(ParseOptions({"--quiet", "submit-file", "-"}, nullptr).InputPath, "-");
  EXPECT_EQ(ParseOptions({"submit-file", "-"}, nullptr).Window, 10);
}

TEST(CliOptions, MistakesAreRefusedWithAMessage) {
  struct TCase {
    std::vector<std::string> Args;
    const char* Fragment;
  };
  const TCase cases[] = {
      {{"--set", "PASSWORD=secret", "test"}, "password is not taken from the command line"},
      {{"--set", "Password=secret", "test"}, "password is not taken from the command line"},
      {{"submit", "--text", "x"}, "submit needs --to"},
      {{"submit", "--to", "1", "--nt", "256"}, "--nt takes a number from 0 to 255"},
      {{"listen", "--seconds", "-1"}, "--seconds takes a non-negative number"},
      {{"--config"}, "--config needs a value"},
      {{"test", "--bogus"}, "unknown argument '--bogus'"},
      {{}, "no command given"},
      {{"submit-file"}, "submit-file needs a file to read"},
      {{"submit-file", "--window", "5"}, "submit-file needs a file to read"},
      {{"submit-file", "in.csv", "--window", "0"}, "--window takes a number from 1 to 100"},
      {{"submit-file", "in.csv", "--window", "101"}, "--window takes a number from 1 to 100"},
      {{"submit-file", "in.csv", "--rate", "-5"}, "--rate takes a non-negative number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Fragment);
    try {
      ParseOptions(c.Args, nullptr);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(c.Fragment), std::string::npos) << e.Message();
    }
  }
}

} // namespace
} // namespace tavrel::cli
