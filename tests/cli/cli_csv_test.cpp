// The input of submit-file read as RFC 4180 CSV in one pass: each input gives, in order, its
// messages and its refused records, with the line each one starts on, whatever its encoding and
// delimiter.
#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "tools/emi_cli/csv_input.h"

namespace tavrel::cli {
namespace {

// "2 +491|hi|" for a message (recipient|text|sender), "4 bad: <reason>" for a refused record,
// "1 fatal: <reason>" for an input that cannot be read on (nothing follows it).
std::vector<std::string> Read(std::istream& In, TInputFormat Format = {}) {
  TMessageReader reader(In, Format);
  std::vector<std::string> items;
  TCsvMessage m;
  std::string reason;
  for (int guard = 0; guard < 100; ++guard) {
    m = TCsvMessage{0, "sentinel", "sentinel", "sentinel"};
    const auto item = reader.Next(m, reason);
    if (item == TMessageReader::TItem::End) break;
    if (item == TMessageReader::TItem::Message) {
      items.push_back(std::to_string(m.Line) + " " + m.Recipient + "|" + m.Text + "|" + m.Sender);
      continue;
    }
    EXPECT_EQ(m.Recipient, "sentinel") << "a refused record filled the message";
    if (item == TMessageReader::TItem::Bad) {
      items.push_back(std::to_string(m.Line) + " bad: " + reason);
    } else {
      items.push_back(std::to_string(m.Line) + " fatal: " + reason);
      EXPECT_EQ(reader.Next(m, reason), TMessageReader::TItem::End) << "the input went on after a fatal error";
      break;
    }
  }
  return items;
}

std::vector<std::string> Read(const std::string& Input, TInputFormat Format = {}) {
  std::istringstream in(Input);
  return Read(in, Format);
}

// Text as UTF-16 octets, little- or big-endian, without a byte order mark.
std::string Utf16(const std::u16string& Text, bool BigEndian = false) {
  std::string out;
  for (const char16_t u : Text) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += BigEndian ? hi : lo;
    out += BigEndian ? lo : hi;
  }
  return out;
}

constexpr TInputFormat kUtf8{TInputEncoding::Utf8, ','};
constexpr TInputFormat kLatin1{TInputEncoding::Latin1, ','};
constexpr TInputFormat kCp1252{TInputEncoding::Cp1252, ','};
constexpr TInputFormat kUtf16{TInputEncoding::Utf16, ','};
const std::string kUtf8Hint = "; if the file is Latin-1 or Windows-1252, say --input-encoding latin1 or cp1252";
const std::string kColumns =
    " (columns: recipient|phone|number|to|msisdn|mobile, text|message|body|sms, sender|from|originator)";

struct TCase {
  TInputFormat Format;
  std::string Input;
  std::vector<std::string> Items;
};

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
      {"\xEF\n491,hi\n", {"1 bad: not UTF-8 at byte 1 (0xEF)" + kUtf8Hint, "2 491|hi|"}},
      {"\xEF\xBB\n\n491,hi\n", {"1 bad: not UTF-8 at byte 1 (0xEF)" + kUtf8Hint, "3 491|hi|"}},
      {"\xEF\n\n491,hi\n", {"1 bad: not UTF-8 at byte 1 (0xEF)" + kUtf8Hint, "3 491|hi|"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.Input), c.Items) << c.Input;
}

// Every encoding gives UTF-8 texts; octets the encoding refuses cost their record only, named by the
// line and the octet's place in it (counted from 1, after any byte order mark).
TEST(CsvInput, EncodingsGiveUtf8AndRefuseWhatTheyCannotRead) {
  const std::string bomLe = "\xFF\xFE", bomBe = "\xFE\xFF";
  const TCase cases[] = {
      {kLatin1, "491,caf\xE9 \xA3" "5\n", {"1 491|caf\u00E9 \u00A35|"}},
      {kCp1252, "491,\x80" "5 \x84Hi\x93 caf\xE9\n", {"1 491|\u20AC5 \u201EHi\u201C caf\u00E9|"}},
      // Windows-1252 leaves five octets undefined.
      {kCp1252, "491,a\x81\n492,b\x8D\n493,c\x8F\n494,d\x90\n495,e\x9D\n496,ok\n",
       {"1 bad: not Windows-1252 at byte 6 (0x81)", "2 bad: not Windows-1252 at byte 6 (0x8D)",
        "3 bad: not Windows-1252 at byte 6 (0x8F)", "4 bad: not Windows-1252 at byte 6 (0x90)",
        "5 bad: not Windows-1252 at byte 6 (0x9D)", "6 496|ok|"}},
      {kUtf8, "491,\xE2\x82\xAC \xF0\x9F\x98\x80 caf\xC3\xA9\n", {"1 491|\u20AC \U0001F600 caf\u00E9|"}},
      // Not UTF-8: a Latin-1 octet, an overlong form, a lone continuation octet, a surrogate, a
      // sequence cut by the line end or the file's end, an octet no sequence starts with.
      {kUtf8, "491,ok\n492,caf\xE9\n493,next\n",
       {"1 491|ok|", "2 bad: not UTF-8 at byte 8 (0xE9)" + kUtf8Hint, "3 493|next|"}},
      {kUtf8, "491,\xC0\xAF\n492,\x80x\n493,\xED\xA0\x80\n494,\xE2\x82\n495,\xFF\n496,ok\n",
       {"1 bad: not UTF-8 at byte 5 (0xC0)" + kUtf8Hint, "2 bad: not UTF-8 at byte 5 (0x80)" + kUtf8Hint,
        "3 bad: not UTF-8 at byte 5 (0xED)" + kUtf8Hint, "4 bad: not UTF-8 at byte 5 (0xE2)" + kUtf8Hint,
        "5 bad: not UTF-8 at byte 5 (0xFF)" + kUtf8Hint, "6 496|ok|"}},
      {kUtf8, "491,a\n492,\xE2\x82", {"1 491|a|", "2 bad: not UTF-8 at byte 5 (0xE2)" + kUtf8Hint}},
      {kUtf8, "\xE9" "491,a\n492,ok\n", {"1 bad: not UTF-8 at byte 1 (0xE9)" + kUtf8Hint, "2 492|ok|"}},
      // In a text over several lines, the line of the octet is named.
      {kUtf8, "491,\"a\nb\xFF\"\n492,x\n", {"1 bad: not UTF-8 at byte 2 of line 2 (0xFF)" + kUtf8Hint, "3 492|x|"}},
      // A NUL octet: most likely UTF-16 without a byte order mark.
      {kUtf8, Utf16(u"491,hi\n"),
       {"1 bad: a NUL octet at byte 2; if the file is UTF-16, say --input-encoding utf-16",
        "2 bad: a NUL octet at byte 1; if the file is UTF-16, say --input-encoding utf-16"}},
      // A UTF-16 byte order mark decides, whatever the option says; without one, UTF-16 is little-endian.
      {kUtf8, bomLe + Utf16(u"491,caf\u00E9 \U0001F600\r\n492,\"a,b\"\n"),
       {"1 491|caf\u00E9 \U0001F600|", "2 492|a,b|"}},
      {kUtf8, bomBe + Utf16(u"491,caf\u00E9 \U0001F600\r\n492,\"a,b\"\n", true),
       {"1 491|caf\u00E9 \U0001F600|", "2 492|a,b|"}},
      {kLatin1, bomLe + Utf16(u"491,\u20AC\n"), {"1 491|\u20AC|"}},
      {kUtf16, Utf16(u"491,caf\u00E9\n492,\u20AC\n"), {"1 491|caf\u00E9|", "2 492|\u20AC|"}},
      {kUtf16, bomBe + Utf16(u"491,caf\u00E9\n", true), {"1 491|caf\u00E9|"}},
      // A UTF-8 byte order mark says UTF-8 as well.
      {kCp1252, "\xEF\xBB\xBF" "491,caf\xC3\xA9\n", {"1 491|caf\u00E9|"}},
      // Unpaired surrogates, and an octet left over at the end.
      {kUtf16, bomLe + Utf16(u"491,a") + std::string("\x00\xD8", 2) + Utf16(u"b\n492,") +
                   std::string("\x00\xDC", 2) + Utf16(u"\n493,ok\n"),
       {"1 bad: not UTF-16 at byte 11 (an unpaired surrogate 0xD800)",
        "2 bad: not UTF-16 at byte 9 (an unpaired surrogate 0xDC00)", "3 493|ok|"}},
      {kUtf16, Utf16(u"491,a\n") + "x",
       {"1 491|a|", "2 bad: not UTF-16 at byte 1 (an odd octet 0x78 at the end)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.Input, c.Format), c.Items) << c.Input;
}

TEST(CsvInput, TheDelimiterIsTheOneGiven) {
  const TInputFormat semicolon{TInputEncoding::Utf8, ';'}, tab{TInputEncoding::Utf8, '\t'};
  const TCase cases[] = {
      {semicolon, "491;\"a; b\"\n492;hi, there\n", {"1 491|a; b|", "2 492|hi, there|"}},
      {tab, "491\t\"a\tb\"\n 492 \thi\n", {"1 491|a\tb|", "2 492|hi|"}},
      // A quoted field before the delimiter, and the header in the delimiter's columns.
      {tab, "Recipient\tText\tSender\n\"491\"\t\"hi\"\t\"4477\"\n", {"2 491|hi|4477"}},
      {semicolon, "491\n", {"1 bad: no ';' between the recipient and the text"}},
      {tab, "491\n", {"1 bad: no tab between the recipient and the text"}},
      {semicolon, "491;a;b\n", {"1 bad: more than two fields (put a text holding ';' in double quotes)"}},
      // A file separated by another delimiter than the one given says so.
      {kUtf8, "491;hi\n",
       {"1 bad: no comma between the recipient and the text (for a file separated by ';', say --delimiter ';')"}},
      // What a spreadsheet saves as "Unicode text": UTF-16 with a byte order mark, tabs, CRLF.
      {tab, "\xFF\xFE" + Utf16(u"Phone\tMessage\r\n+491\tHallo Welt\r\n"), {"2 +491|Hallo Welt|"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.Input, c.Format), c.Items) << c.Input;
}

// The header's names, in any case and with spaces around them; a header naming a column no one
// knows stops the input, since every line after it would be misread.
TEST(CsvInput, HeaderNamesTheColumns) {
  const TCase cases[] = {
      {kUtf8, "phone,message\n491,hi\n", {"2 491|hi|"}},
      {kUtf8, " Number , SMS \n491,hi\n", {"2 491|hi|"}},
      {kUtf8, "To,Body,From\n491,hi,4477\n", {"2 491|hi|4477"}},
      {kUtf8, "text,MSISDN,originator\nhi,491,4477\n", {"2 491|hi|4477"}},
      {kUtf8, "Mobile,Text,Sender\n491,hi,\n", {"2 491|hi|"}},
      {kUtf8, "recipient,text\n491,hi\n", {"2 491|hi|"}},
      // A column without a name is not read.
      {kUtf8, "recipient,text,\n491,hi,note\n", {"2 491|hi|"}},
      // Not a header: a record holding a number.
      {kUtf8, "491,phone\n", {"1 491|phone|"}},
      {kUtf8, "phone,msg\n491,hi\n", {"1 fatal: unknown column \"msg\" in the header" + kColumns}},
      {kUtf8, "Name,Phone,Message\n", {"1 fatal: unknown column \"Name\" in the header" + kColumns}},
      {kUtf8, "phone;message\n491;hi\n",
       {"1 fatal: unknown column \"phone;message\" in the header" + kColumns +
        "; for a file separated by ';', say --delimiter ';'"}},
      {kUtf8, "phone,to,text\n", {"1 fatal: the header names the recipient twice (\"phone\" and \"to\")"}},
      {kUtf8, "phone,from\n491,4477\n", {"1 fatal: the header has no text column (text|message|body|sms)"}},
      {kUtf8, "\n\nmessage\n", {"3 fatal: the header has no recipient column (recipient|phone|number|to|msisdn|mobile)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.Input, c.Format), c.Items) << c.Input;
}

// Hands out one octet per read, as a pipe may, and no more than it has been given so far: a reader
// that asks for more before it hands out the record it holds would wait for ever on a pipe.
class TPipeBuf : public std::streambuf {
public:
  explicit TPipeBuf(std::string Text) : FText(std::move(Text)) {}
  void Give(std::size_t Octets) { FGiven = Octets; }
  bool Starved() const { return FStarved; }

protected:
  int_type underflow() override {
    if (FAt >= FGiven || FAt >= FText.size()) {
      FStarved = FStarved || FAt < FText.size();
      return traits_type::eof();
    }
    FByte = FText[FAt++];
    setg(&FByte, &FByte, &FByte + 1);
    return traits_type::to_int_type(FByte);
  }

private:
  std::string FText;
  std::size_t FGiven = 0, FAt = 0;
  bool FStarved = false;
  char FByte = 0;
};

TEST(CsvInput, Utf16IsReadRecordByRecord) {
  for (const bool bigEndian : {false, true}) {
    const std::string first = (bigEndian ? "\xFE\xFF" : "\xFF\xFE") + Utf16(u"491,caf\u00E9 \U0001F600\n", bigEndian);
    TPipeBuf pipe(first + Utf16(u"492,\u20AC\n", bigEndian));
    std::istream in(&pipe);
    TMessageReader reader(in);
    TCsvMessage m;
    std::string reason;
    pipe.Give(first.size());
    ASSERT_EQ(reader.Next(m, reason), TMessageReader::TItem::Message) << reason;
    EXPECT_EQ(m.Text, "caf\u00E9 \U0001F600");
    EXPECT_FALSE(pipe.Starved()) << "the first record waited for the second";
    pipe.Give(std::string::npos);
    ASSERT_EQ(reader.Next(m, reason), TMessageReader::TItem::Message) << reason;
    EXPECT_EQ(m.Line, 2);
    EXPECT_EQ(m.Text, "\u20AC");
    EXPECT_EQ(reader.Next(m, reason), TMessageReader::TItem::End) << reason;
  }
}

TEST(CsvInput, OutputFieldsAreQuotedWhenTheyMustBe) {
  EXPECT_EQ(CsvField("plain"), "plain");
  EXPECT_EQ(CsvField("a,\"b\""), "\"a,\"\"b\"\"\"");
  EXPECT_EQ(CsvField("two\nlines"), "\"two\nlines\"");
}

} // namespace
} // namespace tavrel::cli
