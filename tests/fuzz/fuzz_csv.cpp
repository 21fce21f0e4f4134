// Fuzz target: the input of submit-file. The input is a CSV file as a user hands it over; it is read
// as records (TCsvReader, its octets as they stand and converted as an input format says) and as
// messages (TMessageReader, in the default format and in one the last octet chooses: encoding and
// delimiter), from a stream that has it all at once and from one that hands out one byte per read,
// as a pipe may.
//
// What must hold: nothing raises; the items are the same whichever way the bytes come; every record's
// line lies in 1..(line breaks + 1), the first record is on line 1 and each later one on a later line;
// a record read from line L is the first record of the file cut just before line L (the line names
// where the record really starts; not checked for UTF-16, whose line breaks are not octets of their
// own); no record read whole holds more than the reader's bound (the input's kMaxRecordOctets, and a
// bound of 8 to 263 octets that the last octet chooses, so that short inputs meet it too); a record
// read converted is UTF-8 without NUL; a message has a recipient that IsPhoneNumber takes and a text;
// a fatal error is the last item.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "emi/text/unicode.h"
#include "tools/emi_cli/csv_input.h"

using namespace tavrel::cli;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Hands out one byte per underflow: every read of the reader crosses a buffer's end.
class TOneByteBuf : public std::streambuf {
public:
  explicit TOneByteBuf(std::string_view text) : FText(text) {}

protected:
  int_type underflow() override {
    if (FAt >= FText.size()) return traits_type::eof();
    FByte = FText[FAt++];
    setg(&FByte, &FByte, &FByte + 1);
    return traits_type::to_int_type(FByte);
  }

private:
  std::string_view FText;
  std::size_t FAt = 0;
  char FByte = 0;
};

struct TRecord {
  TCsvReader::TRecord Kind;
  long Line;
  std::vector<std::string> Fields;
  std::string Reason;
  bool operator==(const TRecord&) const = default;
};

struct TItem {
  TMessageReader::TItem Kind;
  TCsvMessage Message;
  std::string Reason;
  bool operator==(const TItem& o) const {
    return Kind == o.Kind && Message.Line == o.Message.Line && Message.Recipient == o.Message.Recipient &&
           Message.Text == o.Message.Text && Message.Sender == o.Message.Sender && Reason == o.Reason;
  }
};

// Null: the octets as they stand.
using TFormat = const TInputFormat*;

// What the converting reader hands out: UTF-8, and no NUL.
bool IsCleanUtf8(const std::string& s) {
  return s.find('\0') == std::string::npos && tavrel::CodePointsToUtf8(tavrel::Utf8ToCodePoints(s)) == s;
}

// At most Count records (0: all), none longer than Bound octets.
std::vector<TRecord> Records(std::istream& in, std::size_t bound, TFormat format, std::size_t count = 0) {
  const auto reader = format != nullptr ? std::make_unique<TCsvReader>(in, *format, bound)
                                         : std::make_unique<TCsvReader>(in, bound);
  TCsvReader& csv = *reader;
  std::vector<TRecord> out;
  for (;;) {
    TRecord r;
    r.Kind = csv.Next(r.Fields, r.Line, r.Reason);
    if (r.Kind == TCsvReader::TRecord::End) break;
    if (r.Kind == TCsvReader::TRecord::Fields) r.Reason.clear();
    out.push_back(std::move(r));
    if (count != 0 && out.size() == count) break;
  }
  Check(!csv.ReadFailed());
  return out;
}

void CheckRecords(const std::string& input, std::size_t bound, TFormat format) {
  const long lines = static_cast<long>(std::count(input.begin(), input.end(), '\n')) + 1;
  std::istringstream whole(input);
  const std::vector<TRecord> records = Records(whole, bound, format);
  TOneByteBuf bytes(input);
  std::istream trickle(&bytes);
  Check(Records(trickle, bound, format) == records);

  long last = 0;
  for (const TRecord& r : records) {
    Check(r.Line > last && r.Line <= lines);
    if (last == 0) Check(r.Line == 1);
    last = r.Line;
    if (r.Kind == TCsvReader::TRecord::Fields) {
      // The record's octets are at least its fields' and the commas between them.
      std::size_t octets = r.Fields.size() - 1;
      for (const auto& f : r.Fields) {
        octets += f.size();
        if (format != nullptr) Check(IsCleanUtf8(f));
      }
      Check(octets <= bound);
    }
  }

  // UTF-16 (said, or a byte order mark): its line breaks are not where the octet 0x0A is.
  const bool utf16 = format != nullptr && (format->Encoding == TInputEncoding::Utf16 ||
                                            input.rfind("\xFF\xFE", 0) == 0 || input.rfind("\xFE\xFF", 0) == 0);
  if (utf16) return;
  // The file cut is read in the encoding that a UTF-8 byte order mark of the whole chose.
  TInputFormat utf8{TInputEncoding::Utf8, format != nullptr ? format->Delimiter : ','};
  const TFormat cutFormat = format != nullptr && input.rfind("\xEF\xBB\xBF", 0) == 0 ? &utf8 : format;

  // A few records, each read again from a file that starts on its line. A file starting with a byte
  // order mark would lose it there, so such lines are left out.
  std::vector<std::size_t> lineStart{0};
  for (std::size_t i = 0; i < input.size(); ++i)
    if (input[i] == '\n') lineStart.push_back(i + 1);
  for (std::size_t k = 0; k < records.size() && k < 8; ++k) {
    const TRecord& r = records[k < 4 ? k : records.size() - 1 - (k - 4)];
    const std::string rest = input.substr(lineStart[static_cast<std::size_t>(r.Line - 1)]);
    if (r.Line > 1 && !rest.empty() && (rest[0] == '\xEF' || (format != nullptr && (rest[0] == '\xFF' || rest[0] == '\xFE'))))
      continue;
    std::istringstream from(rest);
    const std::vector<TRecord> first = Records(from, bound, r.Line > 1 ? cutFormat : format, 1);
    Check(first.size() == 1);
    TRecord expected = r;
    expected.Line = 1;
    // A reason naming a later line of the record names it in the file read.
    if (r.Reason.find(" of line ") != std::string::npos) expected.Reason = first[0].Reason;
    Check(first[0] == expected);
  }
}

std::vector<TItem> Items(std::istream& in, const TInputFormat& format) {
  TMessageReader reader(in, format);
  std::vector<TItem> out;
  for (;;) {
    TItem item;
    item.Kind = reader.Next(item.Message, item.Reason);
    if (item.Kind == TMessageReader::TItem::End) break;
    if (item.Kind == TMessageReader::TItem::Message) item.Reason.clear();
    out.push_back(std::move(item));
    Check(out.size() < 2 || out[out.size() - 2].Kind != TMessageReader::TItem::Fatal);
  }
  Check(!reader.ReadFailed());
  return out;
}

void CheckItems(const std::string& input, const TInputFormat& format) {
  std::istringstream whole(input);
  const std::vector<TItem> items = Items(whole, format);
  TOneByteBuf bytes(input);
  std::istream trickle(&bytes);
  Check(Items(trickle, format) == items);
  const long lines = static_cast<long>(std::count(input.begin(), input.end(), '\n')) + 1;
  long last = 0;
  for (const TItem& item : items) {
    Check(item.Message.Line > last && item.Message.Line <= lines);
    last = item.Message.Line;
    if (item.Kind == TMessageReader::TItem::Message) {
      Check(IsPhoneNumber(item.Message.Recipient));
      Check(!item.Message.Text.empty());
      Check(IsCleanUtf8(item.Message.Text) && IsCleanUtf8(item.Message.Sender));
    } else {
      Check(!item.Reason.empty());
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The last octet chooses a short bound and a format.
  const std::uint8_t last = size > 0 ? data[size - 1] : 0;
  static const TInputEncoding encodings[] = {TInputEncoding::Utf8, TInputEncoding::Latin1, TInputEncoding::Cp1252,
                                             TInputEncoding::Utf16};
  static const char delimiters[] = {',', ';', '\t', '|'};
  const TInputFormat chosen{encodings[last & 3], delimiters[(last >> 2) & 3]};
  const TInputFormat standard{};
  for (const TFormat format : {static_cast<TFormat>(nullptr), &standard, &chosen}) {
    CheckRecords(input, kMaxRecordOctets, format);
    if (size > 0) CheckRecords(input, 8 + last, format);
  }
  CheckItems(input, standard);
  CheckItems(input, chosen);
  return 0;
}
