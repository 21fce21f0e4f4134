// The input of submit-file read as RFC 4180 CSV in one pass: each input gives, in order, its
// messages and its refused records, with the line each one starts on.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/emi_cli/csv_input.h"

namespace tavrel::cli {
namespace {

// "2 +491|hi|" for a message (recipient|text|sender), "4 bad: <reason>" for a refused record.
std::vector<std::string> Read(const std::string& Input) {
  std::istringstream in(Input);
  TMessageReader reader(in);
  std::vector<std::string> items;
  TCsvMessage m;
  std::string reason;
  for (int guard = 0; guard < 100; ++guard) {
    m = TCsvMessage{0, "sentinel", "sentinel", "sentinel"};
    const auto item = reader.Next(m, reason);
    if (item == TMessageReader::TItem::End) break;
    if (item == TMessageReader::TItem::Bad) {
      items.push_back(std::to_string(m.Line) + " bad: " + reason);
      EXPECT_EQ(m.Recipient, "sentinel") << "a refused record filled the message";
    } else {
      items.push_back(std::to_string(m.Line) + " " + m.Recipient + "|" + m.Text + "|" + m.Sender);
    }
  }
  return items;
}

TEST(CsvInput, RecordsAreReadWholeOrRefusedWithTheirLine) {
  // A text past one message is the text layer's to split; a record past the bound is refused
  // whole, and the next line is read as usual.
  const std::string longText(kMaxRecordOctets - 4, 'x');
  struct TCase {
    std::string Input;
    std::vector<std::string> Items;
  };
  const TCase cases[] = {
      {"+491,hi\n", {"1 +491|hi|"}},
      {" +491 ,hi there", {"1 +491|hi there|"}},
      {"491,\"a, b\"\n", {"1 491|a, b|"}},
      {"491,\"say \"\"x\"\"\"\n", {"1 491|say \"x\"|"}},
      {"491,text\r\n492,more\r\n", {"1 491|text|", "2 492|more|"}},
      // A quoted line break belongs to the text: the next line is not a message of its own.
      {"+4915100000002,\"Your code:\n0800123456, Mon-Fri\"\n+4915100000003,next\n",
       {"1 +4915100000002|Your code:\n0800123456, Mon-Fri|", "3 +4915100000003|next|"}},
      {"491,\"a\r\nb\"\r\n", {"1 491|a\nb|"}},
      // Byte order mark, header in any case and order, sender column.
      {"\xEF\xBB\xBF+491,hi\n", {"1 +491|hi|"}},
      {"\xEF\xBB\xBFrecipient,text\n+491,hi\n", {"2 +491|hi|"}},
      {"Text,Sender,Recipient\nhi,4477,+491\nho,,+492\n", {"2 +491|hi|4477", "3 +492|ho|"}},
      // A sender may be a name: the text layer checks it when the message is prepared.
      {"recipient,text,sender\n+491,hi,abc\n", {"2 +491|hi|abc"}},
      {"recipient,text,sender\n+491,hi\n", {"2 bad: fewer fields than the header names"}},
      {"  \n\n+491,hi\n", {"3 +491|hi|"}},
      {"491\n", {"1 bad: no comma between the recipient and the text"}},
      {"491,a,b\n", {"1 bad: more than two fields (put a text with commas in double quotes)"}},
      {"491,\"x\"y\n492,ok\n", {"1 bad: text after the closing quote of a field", "2 492|ok|"}},
      // A quote left open costs its own record only: the lines after it are read again.
      {"491,\"open\n492,ok\n493,\"also ok\"\n",
       {"1 bad: a quoted field is not closed", "2 492|ok|", "3 493|also ok|"}},
      {"4 91,x\n", {"1 bad: the recipient \"4 91\" is not a number (digits, optionally after + or #)"}},
      {"+,x\n", {"1 bad: the recipient \"+\" is not a number (digits, optionally after + or #)"}},
      {",x\n", {"1 bad: no recipient"}},
      {"491,\n", {"1 bad: no text"}},
      {"491," + longText + "\n", {"1 491|" + longText + "|"}},
      {"491," + longText + "xx\n492,next\n",
       {"1 bad: the record is longer than " + std::to_string(kMaxRecordOctets) + " octets", "2 492|next|"}},
      {"491,a," + longText + "\n", {"1 bad: the record is longer than 8192 octets"}},
      {"491,\"" + longText + "\",xx\n492,next\n",
       {"1 bad: the record is longer than 8192 octets", "2 492|next|"}},
      {"491," + std::string(161, 'x') + "\n", {"1 491|" + std::string(161, 'x') + "|"}},
      // The bound holds for a record that a quoted field ends, and a record at the bound with CRLF
      // line ends is not cut short.
      {"491,\"" + longText + "xx\"\n492,next\n",
       {"1 bad: the record is longer than 8192 octets", "2 492|next|"}},
      {"491," + longText + "\r\n492,next\r\n", {"1 491|" + longText + "|", "2 492|next|"}},
      // A quoted field past the bound, across lines, is named as too long; the lines it spans are
      // not read again as records, and the next record keeps its line number.
      {"491,\"" + std::string(5000, 'x') + "\n" + std::string(5000, 'y') + "\"\n492,next\n",
       {"1 bad: the record is longer than 8192 octets", "3 492|next|"}},
      {"491,\"" + std::string(9000, 'x') + "\"\n492,next\n",
       {"1 bad: the record is longer than 8192 octets", "2 492|next|"}},
      // A quote left open on a line longer than the scan: the rest of that line is its record's.
      {"491,\"" + std::string(9 * kMaxRecordOctets, 'x') + "\n492,next\n",
       {"1 bad: a quoted field is not closed", "2 492|next|"}},
      // A byte order mark that is not one: its bytes are the first record's, line breaks counted once.
      {"\xEF\n491,hi\n", {"1 bad: no comma between the recipient and the text", "2 491|hi|"}},
      {"\xEF\xBB\n\n491,hi\n", {"1 bad: no comma between the recipient and the text", "3 491|hi|"}},
      {"\xEF\n\n491,hi\n", {"1 bad: no comma between the recipient and the text", "3 491|hi|"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.Input), c.Items) << c.Input;
}

TEST(CsvInput, OutputFieldsAreQuotedWhenTheyMustBe) {
  EXPECT_EQ(CsvField("plain"), "plain");
  EXPECT_EQ(CsvField("a,\"b\""), "\"a,\"\"b\"\"\"");
  EXPECT_EQ(CsvField("two\nlines"), "\"two\nlines\"");
}

} // namespace
} // namespace tavrel::cli
