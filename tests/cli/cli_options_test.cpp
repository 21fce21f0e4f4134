// The command line of tavrel-cli: where parameters come from, and that the password never comes from
// the command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/exceptions.h"
#include "tools/emi_cli/cli_options.h"

namespace tavrel::cli {
namespace {

// The path is a function-local static, so each call in this process returns the same name and
// overwrites the previous content. Only one parameter file can be in use at a time: a test parses
// it and removes it before the next call.
std::string WriteTempFile(const std::string& text) {
  // Unique to this process: other checkouts may run the same tests beside this one.
  static const std::string path = testing::TempDir() + "tavrel_cli_params_" + std::to_string(std::random_device{}()) + ".ini";
  // Binary mode keeps "\r\n" and "\n" exactly as the test spells them. The stream is a temporary,
  // destroyed at the end of this statement, so the text is flushed and the file closed before the
  // path is returned.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(CliOptions, ParametersFromFileEnvironmentAndSetInThatOrder) {
  const std::string path = WriteTempFile("# comment\r\nIP=10.0.0.1\r\nPORT=1\r\nPASSWORD=from-file\r\nUSER=a\r\n");
  // The lower-case "port" must reach the same parameter as the file's PORT. The last argument is
  // the password from the environment; the other tests pass nullptr for none.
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
  // A lone "-" must be taken as the input path although it starts like an option, and an option
  // such as --quiet may stand before the command.
  EXPECT_EQ(ParseOptions({"--quiet", "submit-file", "-"}, nullptr).InputPath, "-");
  // Without --window the window is 10.
  EXPECT_EQ(ParseOptions({"submit-file", "-"}, nullptr).Window, 10);
}

// A row passes when ParseOptions throws and the message contains Fragment, so wording around the
// fragment may change freely. Several rows have two mistakes and so fix which one is reported:
// "--nt 256" without --text must complain about the number, not about the missing text.
TEST(CliOptions, MistakesAreRefusedWithAMessage) {
  struct TCase {
    std::vector<std::string> Args;
    const char* Fragment;
  };
  // Many values sit just past a limit. 6 * 153 + 1 = 919 characters at 153 per part need 7 parts,
  // 161 characters need 2 where --max-parts allows 1, and 282 hex digits are 141 octets against
  // 140. --nt has two checks: 256 fails the 0 to 255 range, while 8 and 9 pass that and fail 0 to
  // 7. "nan" has its own row because it compares false with both bounds, so a plain "below or
  // above" test would let it through.
  const TCase cases[] = {
      {{"--set", "PASSWORD=secret", "test"}, "password is not taken from the command line"},
      {{"--set", "Password=secret", "test"}, "password is not taken from the command line"},
      {{"submit", "--text", "x"}, "submit needs --to"},
      {{"submit", "--to", "1", "--nt", "256"}, "--nt takes a whole number from 0 to 255"},
      {{"listen", "--seconds", "-1"}, "--seconds takes a non-negative number"},
      {{"listen", "--seconds", "inf"}, "--seconds takes a non-negative number"},
      {{"submit", "--to", "1", "--validity", "1e9"}, "--validity takes a non-negative number up to 87600"},
      {{"submit", "--to", "1", "--validity", "inf"}, "--validity takes a non-negative number up to 87600"},
      {{"submit", "--to", "1", "--validity", "nan"}, "--validity takes a non-negative number up to 87600"},
      {{"--config"}, "--config needs a value"},
      {{"test", "--bogus"}, "unknown argument '--bogus'"},
      {{}, "no command given"},
      {{"submit-file"}, "submit-file needs a file to read"},
      {{"submit-file", "--window", "5"}, "submit-file needs a file to read"},
      {{"submit-file", "in.csv", "--window", "0"}, "--window takes a whole number from 1 to 100"},
      {{"submit-file", "in.csv", "--window", "101"}, "--window takes a whole number from 1 to 100"},
      {{"submit-file", "in.csv", "--rate", "-5"}, "--rate takes a non-negative number"},
      {{"submit-file", "in.csv", "--resend-unknown"}, "--resend-unknown goes with --resume"},
      {{"submit", "--to", "1", "--encoding", "raw", "--text", std::string(161, 'x')}, "the text is 161 characters long; one message holds at most 160"},
      {{"submit", "--to", "1", "--text", std::string(6 * 153 + 1, 'x')}, "The text needs 7 parts"},
      {{"submit", "--to", "1", "--max-parts", "1", "--text", std::string(161, 'x')}, "The text needs 2 parts"},
      {{"submit", "--to", "1", "--hex", std::string(282, '4')}, "the data is 141 octets long; one message holds at most 140"},
      {{"--set", "PORT=65536", "test"}, "PORT takes a whole number from 1 to 65535, not \"65536\""},
      {{"--set", "ALT_PORT=0", "test"}, "ALT_PORT takes a whole number from 1 to 65535, not \"0\""},
      {{"--set", "REC_TIMEOUT=1 s", "test"}, "REC_TIMEOUT takes a whole number from 1 to"},
      // A submission's input is checked before anything connects.
      {{"submit", "--to", "+49 151 2345", "--text", "x"}, "--to \"+49 151 2345\" is not a number"},
      {{"submit", "--to", "0151-2345", "--text", "x"}, "--to \"0151-2345\" is not a number"},
      {{"submit", "--to", "1", "--text", "x", "--from", "ABCDEFGHIJKLMNO"}, "--from: "},
      {{"submit", "--to", "1", "--text", "x", "--from", "12345678901234567"}, "more than 16 digits"},
      {{"submit-file", "in.csv", "--from", "ABCDEFGHIJKLMNO"}, "--from: "},
      {{"submit", "--to", "1", "--text", "x", "--nt", "9"}, "--nt takes 0 to 7"},
      {{"submit-file", "in.csv", "--nt", "8"}, "--nt takes 0 to 7"},
      {{"submit", "--to", "1"}, "submit needs --text (or --hex)"},
      {{"submit", "--to", "1", "--text", ""}, "an empty message is sent only with --allow-empty"},
      {{"submit", "--to", "1", "--hex", ""}, "--hex is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Fragment);
    try {
      ParseOptions(c.Args, nullptr);
      // This failure is not fatal, so the loop goes on to the remaining rows.
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(c.Fragment), std::string::npos) << e.Message();
    }
  }
}

TEST(CliOptions, WellFormedSubmissionsPass) {
  // These are the accepted neighbours of the refused rows above: a sender of 16 digits where 17
  // are too many, and an empty message once --allow-empty is given, whether --text is absent or
  // "". The failure output below indexes args[3], so a row needs at least four arguments.
  const std::vector<std::vector<std::string>> ok = {
      {"submit", "--to", "+4915123456789", "--text", "x", "--from", "MyShop", "--nt", "7"},
      {"submit", "--to", "#4477", "--text", "x", "--from", "1234567890123456"},
      {"submit", "--to", "4915123456789", "--allow-empty"},
      {"submit", "--to", "4915123456789", "--text", "", "--allow-empty"},
  };
  for (const auto& args : ok) EXPECT_NO_THROW(ParseOptions(args, nullptr)) << args[2] << " " << args[3];
}

TEST(CliOptions, SubmitFileFlagsAndTheDefaultWait) {
  const TOptions o = ParseOptions({"submit-file", "in.csv", "--resume", "--resend-unknown", "--check"}, nullptr);
  EXPECT_TRUE(o.Resume);
  EXPECT_TRUE(o.ResendUnknown);
  EXPECT_TRUE(o.Check);
  EXPECT_LT(ParseOptions({"submit-file", "in.csv"}, nullptr).WaitSeconds, 0);  // not given: the default
  // Zero is a wait the user can ask for, which is why "not given" has to be a negative value.
  EXPECT_EQ(ParseOptions({"submit-file", "in.csv", "--wait", "0"}, nullptr).WaitSeconds, 0);
}

// A parameter file: its lines, and either the value PORT ends with and the warnings, or the error.
TEST(CliOptions, ParameterFileMistakesNameTheLineAndTheKey) {
  struct TCase {
    const char* Text;
    const char* Port;      // PORT's value afterwards; nullptr: an error is expected
    const char* Fragment;  // the error, or a warning ("" : none)
  };
  // Blanks around name and value, a leading UTF-8 byte order mark, section headers, comments and
  // blank lines must all pass without a warning. An unknown key only warns, but a bad value of a
  // known key is an error. In the byte order mark row the hex escape ends at the "P" of PORT; a
  // key starting with A to F would be swallowed into the escape.
  const TCase cases[] = {
      {"PORT=2775\n", "2775", ""},
      {"PORT = 2775\n", "2775", ""},
      {"  PORT\t=  2775  \r\n", "2775", ""},
      {"\xEF\xBB\xBFPORT=2775\n", "2775", ""},
      {"[smsc]\n; comment\n# comment\n\nPORT=1\n", "1", ""},
      {"PORT=2775\nCOLOUR=blue\n", "2775", "line 2: unknown parameter COLOUR (ignored)"},
      {"PORT=2775\nALT_IP=10.0.0.2\nALT_PORT=2776\n", "2775", ""},  // the second address: known keys
      {"PORT=abc\n", nullptr, "line 1: PORT takes a whole number from 1 to 65535, not \"abc\""},
      {"PORT=65536\n", nullptr, "PORT takes a whole number from 1 to 65535"},
      {"PORT=65536+P\n", nullptr, "not \"65536+P\""},
      {"PORT=0\n", nullptr, "PORT takes a whole number from 1 to 65535"},
      {"IP=x\nREC_TIMEOUT=1 s\n", nullptr, "line 2: REC_TIMEOUT takes a whole number"},
      {"REPEAT_COUNT=-1\n", nullptr, "REPEAT_COUNT takes a whole number from 0 to"},
      {"PORT\n", nullptr, "line 1: expected NAME=VALUE"},
      // A line that is not one may be a password written without its name: it is never quoted back.
      {"PORT=2775\nPASSWORD s3cr3tPW\n", nullptr, "line 2: expected NAME=VALUE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const std::string path = WriteTempFile(c.Text);
    try {
      const TOptions o = ParseOptions({"--config", path, "test"}, nullptr);
      // Fatal on purpose: the next line compares a string with c.Port, which must not be a null
      // pointer.
      ASSERT_NE(c.Port, nullptr) << "accepted";
      EXPECT_EQ(o.Params.Value("PORT"), c.Port);
      if (*c.Fragment == '\0') {
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(o.Warnings.empty()) << o.Warnings.front();
      } else {
        // Fatal, because the next line reads Warnings[0].
        ASSERT_EQ(o.Warnings.size(), 1u);
        EXPECT_NE(o.Warnings[0].find(c.Fragment), std::string::npos) << o.Warnings[0];
      }
    } catch (const Exception& e) {
      // Reaching this handler is right only for rows whose Port is nullptr; a row that expected a
      // value fails here and prints the error.
      EXPECT_EQ(c.Port, nullptr) << e.Message();
      EXPECT_NE(e.Message().find(c.Fragment), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find(path), std::string::npos) << e.Message();
      EXPECT_EQ(e.Message().find("s3cr3tPW"), std::string::npos) << e.Message();
    }
    std::remove(path.c_str());
  }
}

#ifndef _WIN32
// A parameter file with the password must be its owner's alone; the warning names the file and the
// chmod that fixes it, --strict makes it an error, and no message repeats the password.
TEST(CliOptions, AParameterFileWithThePasswordThatOthersCanReadIsNamed) {
  struct TCase {
    const char* Text;
    mode_t Mode;
    bool Strict;
    const char* Expect;  // "" none, "warning" or "error"
  };
  // A row with PASSWORD draws a complaint as soon as group or others have a permission bit, for
  // reading (0640, 0604) or writing (0620). Without --strict it is a warning, with it an error.
  // 0400 passes, so the owner needs no write permission, and the last row shows that an open mode
  // alone is accepted even under --strict.
  const TCase cases[] = {
      {"PASSWORD=s3cr3tPW\n", 0600, false, ""},
      {"PASSWORD=s3cr3tPW\n", 0400, true, ""},
      {"PASSWORD=s3cr3tPW\n", 0644, false, "warning"},
      {"PASSWORD=s3cr3tPW\n", 0640, false, "warning"},
      {"PASSWORD=s3cr3tPW\n", 0604, true, "error"},
      {"PASSWORD=s3cr3tPW\n", 0620, false, "warning"},  // others can plant a password of their own
      {"IP=10.0.0.1\n", 0644, true, ""},                // nothing secret in it
  };
  for (const auto& c : cases) {
    const std::string path = WriteTempFile(c.Text);
    // The mode is set explicitly because the one given at creation depends on the umask, and only
    // after writing, since 0400 would keep an ordinary user from opening the file for output.
    ASSERT_EQ(::chmod(path.c_str(), c.Mode), 0);
    std::vector<std::string> args = {"--config", path, "test"};
    if (c.Strict) args.insert(args.begin(), "--strict");
    // to_string prints the mode in decimal, so 0644 appears as 420 in a failure.
    const std::string label = std::string(c.Text) + " mode " + std::to_string(c.Mode) + (c.Strict ? " strict" : "");
    // Collects either the warnings or the error text, so the checks after the try block apply to
    // both outcomes alike.
    std::string said;
    bool failed = false;
    try {
      const TOptions o = ParseOptions(args, nullptr);
      for (const auto& w : o.Warnings) said += w;
    } catch (const Exception& e) {
      failed = true;
      said = e.Message();
    }
    // This separates "error" from "warning"; the checks below only look at what was said, which
    // has the same required parts in both cases.
    EXPECT_EQ(failed, std::string(c.Expect) == "error") << label << ": " << said;
    if (*c.Expect == '\0') {
      EXPECT_EQ(said, "") << label;
    } else {
      EXPECT_NE(said.find(path), std::string::npos) << label << ": " << said;
      EXPECT_NE(said.find("chmod 600"), std::string::npos) << label << ": " << said;
    }
    EXPECT_EQ(said.find("s3cr3tPW"), std::string::npos) << label;
    // The next row reuses this path. A 0400 file left behind could not be reopened for writing by
    // an ordinary user, and WriteTempFile does not report a failed open.
    std::remove(path.c_str());
  }
}
#endif

} // namespace
} // namespace tavrel::cli
