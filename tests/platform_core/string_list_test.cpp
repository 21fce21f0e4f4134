#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/string_list.h"

namespace tavrel {
namespace {

TStringList Params(std::vector<std::string> lines) {
  TStringList list;
  for (auto& line : lines) list.Add(std::move(line));
  return list;
}

struct TValueCase {
  const char* Name;
  const char* Expected;
};

TEST(StringList, ValueLookup) {
  const TStringList list = Params({"Host=smsc.example", "no name here", "URL=a=b", "port=5000", "PORT=6000", "Empty="});
  const TValueCase cases[] = {
      {"Host", "smsc.example"},  // plain
      {"HOST", "smsc.example"},  // names ignore case
      {"Port", "5000"},          // the first matching line wins
      {"URL", "a=b"},            // the value is everything after the first "="
      {"Empty", ""},             // present but empty
      {"Missing", ""},           // missing reads as empty
      {"no name here", ""},      // a line without "=" has no name
      {"Hos", ""},               // no prefix match
  };
  for (const auto& c : cases) EXPECT_EQ(list.Value(c.Name), c.Expected) << c.Name;
  EXPECT_EQ(list.IndexOfName("url"), 2);
  EXPECT_EQ(list.IndexOfName("Missing"), -1);
}

TEST(StringList, SetValueReplacesAppendsAndDeletes) {
  TStringList list = Params({"a=1", "B=2", "b=3", "c=4"});

  list.SetValue("b", "20");  // replaces the first line with that name, spelled as given
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"a=1", "b=20", "b=3", "c=4"}));

  list.SetValue("d", "x=y");  // appends
  EXPECT_EQ(list.Strings(4), "d=x=y");
  EXPECT_EQ(list.Value("D"), "x=y");

  list.SetValue("A", "");  // empty deletes
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"b=20", "b=3", "c=4", "d=x=y"}));

  list.SetValue("b", "");  // only the first of two; the second becomes visible
  EXPECT_EQ(list.Value("b"), "3");

  list.SetValue("missing", "");  // deleting a missing key changes nothing
  EXPECT_EQ(list.Count(), 3);
}

TEST(StringList, IntegerValue) {
  const TStringList list = Params({"Port=$1F", "Bad=12 ", "Neg= -12", "Blank="});
  EXPECT_EQ(list.IntegerValue("port", 7), 31);
  EXPECT_EQ(list.IntegerValue("Bad", 7), 7);
  EXPECT_EQ(list.IntegerValue("Neg", 7), -12);
  EXPECT_EQ(list.IntegerValue("Blank", 7), 7);
  EXPECT_EQ(list.IntegerValue("Missing", 7), 7);
}

TEST(StringList, TextSplitsAtEveryLineBreakKind) {
  struct TCase {
    const char* Text;
    std::vector<std::string> Lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"a\n\nb\r\n", {"a", "", "b"}},
      {"\r\n", {""}},
      {"a\n\r", {"a", ""}},  // LF then a lone CR: two breaks
  };
  for (const auto& c : cases) {
    TStringList list = Params({"old"});
    list.SetText(c.Text);
    EXPECT_EQ(list.Lines(), c.Lines) << testing::PrintToString(std::string(c.Text));
  }
  const TStringList list = Params({"a=1", "", "b"});
  EXPECT_EQ(list.Text(), "a=1\r\n\r\nb\r\n");
  TStringList back;
  back.SetText(list.Text());
  EXPECT_EQ(back, list);
}

TEST(StringList, EditingAndBadIndexes) {
  TStringList list = Params({"a", "c"});
  list.Insert(1, "b");
  list.Insert(3, "d");
  list.Put(0, "A");
  list.Delete(2);
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"A", "b", "d"}));
  EXPECT_THROW(list.Strings(3), std::out_of_range);
  EXPECT_THROW(list.Strings(-1), std::out_of_range);
  EXPECT_THROW(list.Put(3, "x"), std::out_of_range);
  EXPECT_THROW(list.Insert(4, "x"), std::out_of_range);
  EXPECT_THROW(list.Delete(3), std::out_of_range);
  EXPECT_EQ(list.Count(), 3);
}

} // namespace
} // namespace tavrel
