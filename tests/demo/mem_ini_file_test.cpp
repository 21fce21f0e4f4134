// Reading the in-memory INI file, and its write-back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "demo/default_params.h"
#include "demo/mem_ini_file.h"
#include "demo/project_ini.h"

namespace tavrel::demo {
namespace {

// The list starts with a stale line, so each comparison also proves that ReadSectionValues
// replaces what the list held. Without it, the check that a missing section gives an empty list
// would pass even if the list were left untouched.
std::vector<std::string> Section(const TMemIniFile& ini, const char* name) {
  TStringList lines;
  lines.Add("left over");
  ini.ReadSectionValues(name, lines);
  return lines.Lines();
}

// A file as an editor saves it: the section and a non-ASCII login come out the same, as UTF-8.
struct TEncodingCase {
  const char* What;
  std::string Bytes;
};

// Each character becomes its own byte followed by a zero high byte, which is right only for ASCII
// input. With the mark, "J#" comes out as FF FE 4A 00 FC 00.
std::string Utf16Le(const std::string& ascii, bool mark) {
  std::string out = mark ? std::string("\xFF\xFE") : std::string();
  for (char c : ascii) {
    if (c == '#') {  // stands for u with diaeresis (U+00FC)
      out += '\xFC';
      // Appended as a char: a string literal "\0" would add nothing, since it reads as an empty
      // string.
      out += '\0';
    } else {
      out += c;
      out += '\0';
    }
  }
  return out;
}

// In these literals a hex escape runs on through every hex digit after it. "\xBCrgen" works
// because r is not one; a value going on with a to f would need the literal split there.
const TEncodingCase kEncodings[] = {
    {"UTF-8", "[Demo]\r\nUSER=J\xC3\xBCrgen\r\n"},
    {"UTF-8 with a byte order mark (Notepad, PowerShell)", "\xEF\xBB\xBF[Demo]\r\nUSER=J\xC3\xBCrgen\r\n"},
    {"ANSI (Windows-1252)", "[Demo]\r\nUSER=J\xFCrgen\r\n"},
    {"UTF-16 LE with its mark (PowerShell 5 Out-File)", Utf16Le("[Demo]\r\nUSER=J#rgen\r\n", true)},
};

class MemIniFileEncoding : public ::testing::TestWithParam<TEncodingCase> {};

TEST_P(MemIniFileEncoding, FirstSectionAndNonAsciiValueReadAsUtf8) {
  // The section header is the first thing in the text, so a byte order mark left in place would
  // sit before its bracket. The fallback "none" tells a value not found from one decoded wrongly.
  const auto ini = TMemIniFile::FromText("x.ini", GetParam().Bytes);
  EXPECT_TRUE(ini.SectionExists("Demo"));
  EXPECT_EQ(ini.ReadString("Demo", "USER", "none"), "J\xC3\xBCrgen");
}

INSTANTIATE_TEST_SUITE_P(Table, MemIniFileEncoding, ::testing::ValuesIn(kEncodings));

TEST(MemIniFile, ReadingRules) {
  // CRLF and bare LF endings are mixed on purpose, and the last line has no ending at all, yet X=3
  // must still be read.
  const auto ini = TMemIniFile::FromText("x.ini",
                                         "before=dropped\r\n"
                                         "[Demo]\r\n"
                                         "IP=127.0.0.1\r\n"
                                         "; a comment\r\n"
                                         "\r\n"
                                         "  Port = 8080  \r\n"
                                         "no equals sign\n"
                                         "[Other]\n"
                                         "A=1\n"
                                         "[ demo ]\n"
                                         "B=2\n"
                                         "[Demo\n"
                                         "X=3");
  // Lines as they are (not trimmed), comments and blank lines dropped, file order.
  EXPECT_EQ(Section(ini, "Demo"), (std::vector<std::string>{"IP=127.0.0.1", "  Port = 8080  ", "no equals sign"}));
  // Section names without regard to case; the first of a name wins.
  EXPECT_EQ(Section(ini, "DEMO"), Section(ini, "Demo"));
  // "[Demo" is no header: its line and the next belong to " demo ".
  EXPECT_EQ(Section(ini, " demo "), (std::vector<std::string>{"B=2", "[Demo", "X=3"}));
  EXPECT_EQ(Section(ini, "Other"), (std::vector<std::string>{"A=1"}));
  // A missing section empties the list.
  EXPECT_TRUE(Section(ini, "Missing").empty());
  EXPECT_FALSE(ini.SectionExists("Missing"));
  // Key names ignore case as well: "a" finds A=1.
  EXPECT_EQ(ini.ReadString("Other", "a", "def"), "1");
  EXPECT_EQ(ini.ReadString("Other", "B", "def"), "def");
}

TEST(MemIniFile, AMissingFileHasNoSections) {
  const TMemIniFile ini((std::filesystem::temp_directory_path() / "tavrel-no-such-file.ini").string());
  EXPECT_TRUE(Section(ini, "Demo").empty());
}

class IniFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // The test's name in the path keeps the tests of this fixture out of each other's directories.
    Dir = std::filesystem::temp_directory_path() /
          ("tavrel-demo-ini-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  void Write(const std::filesystem::path& file, const std::string& text) {
    // Binary mode keeps the line endings as given, and the temporary stream closes at the end of
    // the statement, so the file is complete before anything reads it.
    std::ofstream(file, std::ios::binary) << text;
  }
  std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path Dir;
};

TEST_F(IniFiles, WriteBackRewritesTheFileUnlessTurnedOff) {
  const auto file = Dir / "P.INI";
  const std::string original = "; comment\n[A]\nx=1\n";
  Write(file, original);
  // Only the path matters: P.exe is never created, and the INI name is derived from it.
  const std::string program = (Dir / "P.exe").string();
  {
    // The write-back happens when the TProjectIni is destroyed, so the inner block has to end
    // before the file is read.
    TCmdLine cmdLine({program});
    TProjectIni ini(cmdLine);
    EXPECT_EQ(ini.FileName(), file.string());
    ini.SetWriteBack(false);  // what the demo's form does
  }
  EXPECT_EQ(Read(file), original);
  {
    TCmdLine cmdLine({program});
    TProjectIni ini(cmdLine);
  }
  // The rewrite comes from the parsed sections: the comment is gone and the LF endings have become
  // CRLF.
  EXPECT_EQ(Read(file), "[A]\r\nx=1\r\n");
}

TEST_F(IniFiles, WriteBackToAFileThatCannotBeWrittenIsIgnored) {
  TCmdLine cmdLine({(Dir / "P.exe").string(), "-I:" + (Dir / "NO" / "SUCH" / "DIR.INI").string()});
  // The object is created and destroyed inside the macro's block, so the check covers the failing
  // write as well as the load.
  EXPECT_NO_THROW({ TProjectIni ini(cmdLine); });
}

TEST_F(IniFiles, DefaultPasswordComesFromTheDefaultsFile) {
  const std::string program = (Dir / "DemoTavrel.exe").string();
  EXPECT_EQ(DefaultsFileName(program), (Dir / "DemoTavrel.defaults").string());
  // Has to run before the Write below: with no defaults file yet, the password is empty.
  EXPECT_EQ(DefaultPassword(DefaultsFileName(program)), "");
  Write(Dir / "DemoTavrel.defaults", "[Defaults]\nPASSWORD=xyz\n");
  EXPECT_EQ(DefaultPassword(DefaultsFileName(program)), "xyz");
  const TStringList lines = DefaultParamLines("xyz");
  // Fatal on a mismatch, because the zero-based index 21 below needs all 22 lines.
  ASSERT_EQ(lines.Count(), 22);
  EXPECT_EQ(lines.Strings(2), "Port=8080");
  EXPECT_EQ(lines.Strings(5), "PASSWORD=xyz");
  EXPECT_EQ(lines.Strings(21), "SMT_KEEPALIVE_INTERVAL=300");
}

} // namespace
} // namespace tavrel::demo
