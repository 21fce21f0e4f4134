// Fuzz target: the input of submit-file. The input is a CSV file as a user hands it over; it is read
// as records (TCsvReader) and as messages (TMessageReader), from a stream that has it all at once and
// from one that hands out one byte per read, as a pipe may.
//
// What must hold: nothing raises; the items are the same whichever way the bytes come; every record's
// line lies in 1..(line breaks + 1), the first record is on line 1 and each later one on a later line;
// a record read from line L is the first record of the file cut just before line L (the line names
// where the record really starts); no record read whole holds more than the reader's bound (the
// input's kMaxRecordOctets, and a bound of 8 to 263 octets that the last octet chooses, so that
// short inputs meet it too); a message has a recipient that IsPhoneNumber takes and a text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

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

// At most Count records (0: all), none longer than Bound octets.
std::vector<TRecord> Records(std::istream& in, std::size_t bound, std::size_t count = 0) {
  TCsvReader csv(in, bound);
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

void CheckRecords(const std::string& input, std::size_t bound) {
  const long lines = static_cast<long>(std::count(input.begin(), input.end(), '\n')) + 1;
  std::istringstream whole(input);
  const std::vector<TRecord> records = Records(whole, bound);
  TOneByteBuf bytes(input);
  std::istream trickle(&bytes);
  Check(Records(trickle, bound) == records);

  long last = 0;
  for (const TRecord& r : records) {
    Check(r.Line > last && r.Line <= lines);
    if (last == 0) Check(r.Line == 1);
    last = r.Line;
    if (r.Kind == TCsvReader::TRecord::Fields) {
      // The record's octets are at least its fields' and the commas between them.
      std::size_t octets = r.Fields.size() - 1;
      for (const auto& f : r.Fields) octets += f.size();
      Check(octets <= bound);
    }
  }

  // A few records, each read again from a file that starts on its line. A file starting with a byte
  // order mark would lose it there, so such lines are left out.
  std::vector<std::size_t> lineStart{0};
  for (std::size_t i = 0; i < input.size(); ++i)
    if (input[i] == '\n') lineStart.push_back(i + 1);
  for (std::size_t k = 0; k < records.size() && k < 8; ++k) {
    const TRecord& r = records[k < 4 ? k : records.size() - 1 - (k - 4)];
    const std::string rest = input.substr(lineStart[static_cast<std::size_t>(r.Line - 1)]);
    if (rest.rfind("\xEF", 0) == 0 && r.Line > 1) continue;
    std::istringstream from(rest);
    const std::vector<TRecord> first = Records(from, bound, 1);
    Check(first.size() == 1);
    TRecord expected = r;
    expected.Line = 1;
    Check(first[0] == expected);
  }
}

std::vector<TItem> Items(std::istream& in) {
  TMessageReader reader(in);
  std::vector<TItem> out;
  for (;;) {
    TItem item;
    item.Kind = reader.Next(item.Message, item.Reason);
    if (item.Kind == TMessageReader::TItem::End) break;
    if (item.Kind == TMessageReader::TItem::Message) item.Reason.clear();
    out.push_back(std::move(item));
  }
  Check(!reader.ReadFailed());
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The bound of the input, and one that short records meet (the last octet chooses it).
  CheckRecords(input, kMaxRecordOctets);
  if (size > 0) CheckRecords(input, 8 + data[size - 1]);

  std::istringstream whole(input);
  const std::vector<TItem> items = Items(whole);
  TOneByteBuf bytes(input);
  std::istream trickle(&bytes);
  Check(Items(trickle) == items);
  const long lines = static_cast<long>(std::count(input.begin(), input.end(), '\n')) + 1;
  long last = 0;
  for (const TItem& item : items) {
    Check(item.Message.Line > last && item.Message.Line <= lines);
    last = item.Message.Line;
    if (item.Kind == TMessageReader::TItem::Message) {
      Check(IsPhoneNumber(item.Message.Recipient));
      Check(!item.Message.Text.empty());
    } else {
      Check(!item.Reason.empty());
    }
  }
  return 0;
}
