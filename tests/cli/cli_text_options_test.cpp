// The text options of tavrel-cli: --encoding, --max-parts and --ref16, and their refusals.
#include <gtest/gtest.h>

#include "platform/exceptions.h"
#include "tools/emi_cli/cli_options.h"

namespace tavrel::cli {
namespace {

// Appends a test's extra arguments to a submit command line that sets no text option, then parses
// the whole. An empty list therefore shows the defaults, and whatever else changes comes from the
// extras.
TOptions Parse(std::vector<std::string> extra) {
  std::vector<std::string> args{"submit", "--to", "+49151", "--text", "hi"};
  args.insert(args.end(), extra.begin(), extra.end());
  return ParseOptions(args, nullptr);
}

TEST(CliTextOptions, EncodingPartsAndReferences) {
  const TOptions d = Parse({});
  EXPECT_EQ(d.Text.Encoding, TEncodingChoice::Auto);
  EXPECT_EQ(d.Text.MaxParts, 6);
  EXPECT_FALSE(d.Text.Reference16);
  EXPECT_FALSE(d.RawText);

  struct Case {
    const char* Name;
    TEncodingChoice Choice;
  } const Cases[] = {{"gsm", TEncodingChoice::Gsm}, {"ucs2", TEncodingChoice::Ucs2},
                     {"latin1", TEncodingChoice::Latin1}, {"binary", TEncodingChoice::Binary},
                     {"auto", TEncodingChoice::Auto}};
  for (const auto& C : Cases) EXPECT_EQ(Parse({"--encoding", C.Name}).Text.Encoding, C.Choice) << C.Name;
  // "raw" is checked apart from the table because it shows in the RawText flag, not as a
  // TEncodingChoice.
  EXPECT_TRUE(Parse({"--encoding", "raw"}).RawText);

  const TOptions o = Parse({"--max-parts", "3", "--ref16"});
  EXPECT_EQ(o.Text.MaxParts, 3);
  EXPECT_TRUE(o.Text.Reference16);

  // Each entry must hold an option and its value, since the failure message reads bad[0] and
  // bad[1]. For --max-parts, 0, 256 and a non-number must all throw.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--encoding", "utf8"}, {"--max-parts", "0"}, {"--max-parts", "256"}, {"--max-parts", "x"}})
    EXPECT_THROW(Parse(bad), Exception) << bad[0] << " " << bad[1];
}

} // namespace
} // namespace tavrel::cli
