// The input of submit-file, read in one pass (pipes and FIFOs work): CSV as RFC 4180 has it (fields
// in double quotes may hold commas, doubled quotes and line breaks; CRLF or LF line ends), UTF-8 with
// or without a byte order mark. The first record may be a header naming the columns "recipient",
// "text" and optionally "sender"; without one a record is "recipient,text". A record that cannot be
// read whole is refused with its line number and a reason, and never sent half-read.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace tavrel::cli {

// The longest record read, in octets, its fields and separators together: a longer one is refused
// (bad input) without being held in memory, whatever the input holds. Texts are limited by the parts
// they need (--max-parts); 8 KiB is more than 6 parts of any text can hold.
constexpr std::size_t kMaxRecordOctets = 8192;
// The longest text sent as it stands (--encoding raw): one message, never split.
constexpr std::size_t kMaxRawTextLength = 160;

// Records of a CSV stream. A quoted field left open is refused, and the lines after its first are
// read again as records of their own, so one stray quote costs one record, not the rest of the file.
class TCsvReader {
public:
  // MaxRecord: the longest record taken (the input's kMaxRecordOctets; a results file's own bound).
  // FieldsSpanLines false: a record is one line, and a quoted field still open at the line's end is
  // not closed (a file whose writer keeps each record on its line, so that a line cut short by a
  // crash never takes the lines after it).
  explicit TCsvReader(std::istream& In, std::size_t MaxRecord = kMaxRecordOctets, bool FieldsSpanLines = true)
      : FIn(In), FMaxRecord(MaxRecord), FFieldsSpanLines(FieldsSpanLines) {}
  enum class TRecord { Fields, Bad, End };
  // Fields: the record's fields; Bad: Reason says why. Line: the line the record starts on.
  TRecord Next(std::vector<std::string>& Fields, long& Line, std::string& Reason);
  bool ReadFailed() const { return FIn.bad(); }

private:
  int Get();
  void Unget(int C);

  std::istream& FIn;
  const std::size_t FMaxRecord;
  const bool FFieldsSpanLines;
  std::string FAgain;        // raw text to read again before the stream (after an open quote)
  std::size_t FAgainAt = 0;
  std::string FRaw;          // the raw text of the record being read (kept while a quote is open)
  bool FKeepRaw = false;
  int FPushed = -2;          // one character pushed back (-2: none)
  long FLine = 1;            // the line of the next character
  std::size_t FRecordSize = 0;  // octets of the record being read
  bool FStarted = false;     // the byte order mark is looked for once
};

// How the input's octets are read: --input-encoding and --delimiter.
enum class TInputEncoding {
  Utf8,     // the default; a UTF-16 byte order mark switches to UTF-16
  Latin1,   // ISO 8859-1
  Cp1252,   // Windows-1252
  Utf16,    // UTF-16, little-endian unless a byte order mark says otherwise
};
struct TInputFormat {
  TInputEncoding Encoding = TInputEncoding::Utf8;
  char Delimiter = ',';
};

struct TCsvMessage {
  long Line = 0;
  std::string Recipient;
  std::string Text;
  std::string Sender;  // empty: the --from number, or the engine's default
};

// Messages of a CSV stream: blank lines and the header are skipped.
class TMessageReader {
public:
  explicit TMessageReader(std::istream& In) : FCsv(In) {}
  enum class TItem { Message, Bad, End };
  // Message fills Out; Bad fills Out.Line and Reason (in plain words).
  TItem Next(TCsvMessage& Out, std::string& Reason);
  bool ReadFailed() const { return FCsv.ReadFailed(); }
  bool HasSenderColumn() const { return FSender >= 0; }

private:
  bool TakeHeader(const std::vector<std::string>& Fields);

  TCsvReader FCsv;
  bool FFirst = true;
  int FRecipient = 0, FText = 1, FSender = -1;
  std::size_t FColumns = 2;
  std::vector<std::string> FFields;
};

// "+" or "#" (international or short number) and 1 to 20 digits.
bool IsPhoneNumber(const std::string& S);

// A field for a CSV output line: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& Text);

} // namespace tavrel::cli
