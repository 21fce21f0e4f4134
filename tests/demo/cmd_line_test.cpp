// The command-line search and the INI file's name from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "demo/cmd_line.h"
#include "demo/project_ini.h"

namespace tavrel::demo {
namespace {

// One row of the search table. Args go in behind the program path, so the first of them is
// argument 1, and Index counts from there.
struct TSearchCase {
  const char* What;
  std::vector<std::string> Args;  // after argument 0
  const char* Name;
  TCmdLineOptions Options;
  bool Found;
  const char* Value;  // after GetCmdLineParam; "(unchanged)" stays the sentinel
  // A match leaves the index at the matching argument. A failed search leaves it one past the
  // last: 3 after the two switches -a and /b, 1 when there are no arguments.
  int Index;          // CmdLineParamIndex afterwards
};

const TSearchCase kSearches[] = {
    {"plain argument, upper-cased", {"demo", "/i:c:\\cfg\\test.ini"}, "", clUpperValue, true, "DEMO", 1},
    {"the switch's value, upper-cased", {"demo", "/i:c:\\cfg\\test.ini"}, "I:", clUpperValue, true, "C:\\CFG\\TEST.INI", 2},
    {"a switch before the plain argument is skipped", {"-x", "demo"}, "", clUpperValue, true, "DEMO", 2},
    {"a lone -I: gives an empty value", {"-I:"}, "I:", clUpperValue, true, "", 1},
    {"I: matches -I:X", {"-I:X"}, "I:", 0, true, "X", 1},
    {"I: matches /i:", {"/i:"}, "I:", 0, true, "", 1},
    {"I: does not match -J:", {"-J:x"}, "I:", 0, false, "(unchanged)", 2},
    {"I: does not match a plain argument I:", {"I:x"}, "I:", 0, false, "(unchanged)", 2},
    {"a name matches every switch beginning with it", {"-Iother"}, "I", 0, true, "other", 1},
    {"case-sensitive: -i: is no I:", {"-i:x"}, "I:", clCaseSensitive, false, "(unchanged)", 2},
    {"case-sensitive: -I: is", {"-I:x"}, "I:", clCaseSensitive, true, "x", 1},
    {"lower-cased value", {"-I:AbC"}, "I:", clLowerValue, true, "abc", 1},
    {"upper wins over lower", {"-I:AbC"}, "I:", clUpperValue | clLowerValue, true, "ABC", 1},
    {"raw wins over upper", {"-I:AbC"}, "I:", clRawValue | clUpperValue, true, "AbC", 1},
    {"raw wins over lower", {"-I:AbC"}, "I:", clRawValue | clLowerValue, true, "AbC", 1},
    {"only switches: no plain argument", {"-a", "/b"}, "", 0, false, "(unchanged)", 3},
    {"no arguments at all", {}, "", 0, false, "(unchanged)", 1},
    {"a switch shorter than the name", {"-I"}, "I:", 0, false, "(unchanged)", 2},
    {"the name past the switch's end", {"-"}, "I", 0, false, "(unchanged)", 2},
    {"case changes touch ASCII letters only", {"-I:\xC3\xA4x"}, "I:", clUpperValue, true, "\xC3\xA4X", 1},
};

class CmdLineSearch : public ::testing::TestWithParam<TSearchCase> {};

TEST_P(CmdLineSearch, FindsAndCutsAsTheOptionsSay) {
  const TSearchCase& c = GetParam();
  // The path is itself a plain argument, yet the row without arguments expects nothing found, so
  // the search has to begin behind it.
  std::vector<std::string> args = {"C:\\demo\\DemoTavrel.exe"};
  args.insert(args.end(), c.Args.begin(), c.Args.end());
  TCmdLine cmdLine(args);
  EXPECT_EQ(cmdLine.ParamIndex(), 0);
  // The sentinel tells a failed search, which must leave the value alone, from a match with an
  // empty value such as -I:, which must clear it.
  std::string value = "(unchanged)";
  EXPECT_EQ(cmdLine.Get(c.Name, c.Options, value), c.Found);
  EXPECT_EQ(value, c.Value);
  EXPECT_EQ(cmdLine.ParamIndex(), c.Index);
}

INSTANTIATE_TEST_SUITE_P(Table, CmdLineSearch, ::testing::ValuesIn(kSearches));

TEST(CmdLine, ContinueAfterAMatchFindsTheSameArgumentAgain) {
  TCmdLine cmdLine({"prog", "-x", "one", "two"});
  ASSERT_TRUE(cmdLine.Find("", 0));
  EXPECT_EQ(cmdLine.ParamIndex(), 2);
  // clContinue resumes at the current index, not behind it, so a loop over Find with this flag
  // alone would keep returning argument 2 and never reach "two".
  ASSERT_TRUE(cmdLine.Find("", clContinue));
  EXPECT_EQ(cmdLine.ParamIndex(), 2);
}

TEST(CmdLine, ContinueFromPastTheEndFindsNothingAndStays) {
  TCmdLine cmdLine({"prog", "-x"});
  EXPECT_FALSE(cmdLine.Find("", 0));
  EXPECT_EQ(cmdLine.ParamIndex(), 2);
  // The index is 2, past the only argument, and clContinue starts there, so -x at index 1 is not
  // seen. Without the flag the next search starts over and finds it.
  EXPECT_FALSE(cmdLine.Find("X", clContinue));
  EXPECT_EQ(cmdLine.ParamIndex(), 2);
  EXPECT_TRUE(cmdLine.Find("X", 0));
  EXPECT_EQ(cmdLine.ParamIndex(), 1);
}

TEST(ProjectIniName, ProgramPathWithIniUnlessASwitchNamesAnother) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::absolute(fs::temp_directory_path());
  const std::string program = (dir / "DemoTavrel.exe").string();
  {
    TCmdLine cmdLine({program, "demo"});
    // Only the extension changes; the path keeps its case, and the plain argument demo plays no
    // part.
    EXPECT_EQ(ProjectIniFileNameFor(cmdLine, program), (dir / "DemoTavrel.INI").string());
  }
  {
    const std::string other = (dir / "CFG" / "TEST.INI").string();
    TCmdLine cmdLine({program, "demo", "/i:" + other});
    // The switch's value is upper-cased as a whole, directories included, so the expected path
    // needs the same treatment.
    EXPECT_EQ(ProjectIniFileNameFor(cmdLine, program), AsciiUpper(other));
  }
  {
    // A relative name is made absolute against the current directory (upper-cased first).
    TCmdLine cmdLine({program, "-I:rel.ini"});
    EXPECT_EQ(ProjectIniFileNameFor(cmdLine, program), (fs::current_path() / "REL.INI").string());
  }
  {
    TCmdLine cmdLine({program, "-I:"});
    // A switch that is present but empty still overrides the default: the name comes back empty
    // instead of falling back to the program's path.
    EXPECT_EQ(ProjectIniFileNameFor(cmdLine, program), "");
  }
}

} // namespace
} // namespace tavrel::demo
