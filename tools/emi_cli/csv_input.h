// The input of submit-file, read in one pass (pipes and FIFOs work, record by record): CSV as RFC 4180
// has it (fields in double quotes may hold the delimiter, doubled quotes and line breaks; CRLF or LF
// line ends), with the delimiter chosen (a comma unless said otherwise). The octets are UTF-8 unless
// said otherwise (Latin-1, Windows-1252, UTF-16) and a byte order mark says the encoding whatever was
// said; they are converted to UTF-8 as they are read. The first record may be a header naming the
// columns (recipient, text, optionally sender, under a few usual names); without one a record is
// "recipient,text". A record that cannot be read whole, or holds octets its encoding does not have,
// is refused with its line number and a reason, and never sent half-read.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace tavrel::cli {

// The longest record read, in octets of UTF-8 (the input's own octets when it is UTF-8), its fields
// and separators together: a longer one is refused (bad input) without being held in memory,
// whatever the input holds. Texts are limited by the parts they need (--max-parts); 8 KiB is more
// than 6 parts of any text can hold.
constexpr std::size_t kMaxRecordOctets = 8192;
// The longest text sent as it stands (--encoding raw): one message, never split.
constexpr std::size_t kMaxRawTextLength = 160;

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

// Records of a CSV stream. A quoted field left open is refused, and the lines after its first are
// read again as records of their own, so one stray quote costs one record, not the rest of the file.
// Nothing is read past the line end of the record handed out (a pipe is not waited on for the next).
class TCsvReader {
public:
  // A file this program wrote: its octets as they stand, comma-separated, a UTF-8 byte order mark
  // skipped. MaxRecord: the longest record taken (a results file's own bound).
  // FieldsSpanLines false: a record is one line, and a quoted field still open at the line's end is
  // not closed (a file whose writer keeps each record on its line, so that a line cut short by a
  // crash never takes the lines after it).
  explicit TCsvReader(std::istream& In, std::size_t MaxRecord = kMaxRecordOctets, bool FieldsSpanLines = true);
  // A file from outside: converted to UTF-8 as Format says (see TInputFormat), a record holding
  // octets the encoding does not have (or a NUL) refused with where they are. Raises tavrel::Exception
  // for a delimiter that is not an ASCII character other than a quote or a line end.
  TCsvReader(std::istream& In, TInputFormat Format, std::size_t MaxRecord = kMaxRecordOctets);
  enum class TRecord { Fields, Bad, End };
  // Fields: the record's fields; Bad: Reason says why. Line: the line the record starts on.
  TRecord Next(std::vector<std::string>& Fields, long& Line, std::string& Reason);
  bool ReadFailed() const { return FIn.bad(); }

private:
  // The stream the parser reads is one of units: an octet of UTF-8 (0..255), -1 at the end, or one
  // at or above 1 << 24 for octets the input's encoding refuses (what they were and how many).
  int Get();
  void Unget(int C);
  int Decode();
  int Emit(char32_t C);
  void Start();
  int Octet();
  int PeekOctet();
  void PutBack(const std::string& Octets);
  std::size_t InputOctets(int C) const;
  std::string Refusal(int C, long RecordLine) const;

  std::istream& FIn;
  const std::size_t FMaxRecord;
  const bool FFieldsSpanLines;
  const bool FConvert;          // false: the octets as they stand
  TInputEncoding FEncoding;     // the input's, once its byte order mark (if any) is read
  bool FBigEndian = false;      // UTF-16 only
  const int FDelimiter;
  bool FStarted = false;        // the byte order mark is looked for once
  std::string FHead;            // input octets read ahead (a byte order mark's look-alike, a unit
  std::size_t FHeadAt = 0;      // after an unpaired surrogate), converted before the stream's next
  std::string FOut;             // the UTF-8 octets of the character converted last, ...
  std::size_t FOutAt = 0;       // ... handed out up to here
  std::u32string FAgain;        // units to read again before the input (after an open quote)
  std::size_t FAgainAt = 0;
  std::u32string FRaw;          // the units of the record being read (kept while a quote is open)
  bool FKeepRaw = false;
  int FPushed = -2;             // one unit pushed back (-2: none)
  long FLine = 1;               // the line of the next unit
  std::size_t FColumn = 0;      // input octets of that line before the next unit
  std::size_t FColumnBefore = 0;  // ... and before the unit read last
  std::size_t FRecordSize = 0;  // UTF-8 octets of the record being read
  std::string FRefused;         // the record's first octets its encoding refuses, said in words
};

struct TCsvMessage {
  long Line = 0;
  std::string Recipient;
  std::string Text;
  std::string Sender;  // empty: the --from number, or the engine's default
};

// Messages of a CSV stream: blank lines and the header are skipped. The header's names, in any case
// and with spaces around them: recipient, phone, number, to, msisdn or mobile; text, message, body or
// sms; sender, from or originator. A column whose header is blank is not read.
class TMessageReader {
public:
  explicit TMessageReader(std::istream& In, TInputFormat Format = {}) : FCsv(In, Format), FDelimiter(Format.Delimiter) {}
  enum class TItem { Message, Bad, Fatal, End };
  // Message fills Out; Bad fills Out.Line and Reason (in plain words): that record is skipped.
  // Fatal fills Out.Line and Reason: the input cannot be read on (a header naming a column no one
  // knows, which would have every line after it misread), and End follows.
  TItem Next(TCsvMessage& Out, std::string& Reason);
  bool ReadFailed() const { return FCsv.ReadFailed(); }
  bool HasSenderColumn() const { return FSender >= 0; }

private:
  enum class THeader { None, Taken, Bad };
  THeader TakeHeader(const std::vector<std::string>& Fields, std::string& Reason);
  std::string OtherDelimiter(const std::string& Field) const;

  TCsvReader FCsv;
  const char FDelimiter;
  bool FFirst = true;
  bool FEnded = false;  // after a fatal error
  int FRecipient = 0, FText = 1, FSender = -1;
  std::size_t FColumns = 2;
  std::vector<std::string> FFields;
};

// "+" or "#" (international or short number) and 1 to 20 digits.
bool IsPhoneNumber(const std::string& S);

// A field for a CSV output line: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& Text);

} // namespace tavrel::cli
