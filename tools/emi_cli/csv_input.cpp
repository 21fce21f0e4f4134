#include "tools/emi_cli/csv_input.h"

#include <cctype>
#include <cstdio>

#include "emi/text/unicode.h"
#include "platform/exceptions.h"

namespace tavrel::cli {

namespace {

// How far past the record bound a quoted field is followed to its closing quote (so that a long text
// is named as too long, not as a quote left open) before it is taken for a quote left open. Its raw
// text is held meanwhile, to be read again as records if the quote is not closed.
constexpr std::size_t kQuotedScanFactor = 8;

// A unit for octets the input's encoding refuses: bits 0-15 the octet (or UTF-16 unit) at fault,
// 16-18 how many input octets the unit stands for, 20-21 what is wrong. It carries all that a reason
// needs, so that it is named alike when it is read again after an open quote.
constexpr int kRefused = 1 << 24;
enum TRefusal { kBadSequence = 0, kNul = 1, kLoneSurrogate = 2, kOddOctet = 3 };
int Refused(TRefusal Kind, unsigned Value, std::size_t Octets) {
  return kRefused | static_cast<int>(Kind) << 20 | static_cast<int>(Octets) << 16 | static_cast<int>(Value);
}

// Windows-1252 at 0x80-0x9F (the rest is Latin-1); 0: undefined.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::string Trim(const std::string& S) {
  std::size_t a = 0, b = S.size();
  while (a < b && (S[a] == ' ' || S[a] == '\t')) ++a;
  while (b > a && (S[b - 1] == ' ' || S[b - 1] == '\t')) --b;
  return S.substr(a, b - a);
}

std::string Lower(std::string S) {
  for (char& c : S) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return S;
}

std::string Hex(unsigned Value, int Digits) {
  char out[16];
  std::snprintf(out, sizeof out, "0x%0*X", Digits, Value);
  return out;
}

// The delimiter as a reason names it.
std::string DelimiterName(char D) {
  return D == ',' ? "comma" : D == '\t' ? "tab" : "'" + std::string(1, D) + "'";
}

// The header's names of each column, the first the one this program writes.
struct TColumnNames {
  const char* Role;
  std::vector<std::string> Names;
};
const TColumnNames kColumnNames[] = {
    {"recipient", {"recipient", "phone", "number", "to", "msisdn", "mobile"}},
    {"text", {"text", "message", "body", "sms"}},
    {"sender", {"sender", "from", "originator"}},
};

std::string Alternatives(const TColumnNames& Column) {
  std::string out;
  for (const auto& n : Column.Names) out += (out.empty() ? "" : "|") + n;
  return out;
}

std::string AllColumns() {
  std::string out = " (columns: ";
  for (const auto& c : kColumnNames) out += (&c == kColumnNames ? "" : ", ") + Alternatives(c);
  return out + ")";
}

// A field of a first record that may name a column: a letter first, short.
bool LooksLikeName(const std::string& Field) {
  const unsigned char first = Field.empty() ? 0 : static_cast<unsigned char>(Field[0]);
  return Field.size() <= 40 && (std::isalpha(first) || first >= 0x80);
}

} // namespace

TCsvReader::TCsvReader(std::istream& In, std::size_t MaxRecord, bool FieldsSpanLines)
    : FIn(In), FMaxRecord(MaxRecord), FFieldsSpanLines(FieldsSpanLines), FConvert(false),
      FEncoding(TInputEncoding::Utf8), FDelimiter(',') {}

TCsvReader::TCsvReader(std::istream& In, TInputFormat Format, std::size_t MaxRecord)
    : FIn(In), FMaxRecord(MaxRecord), FFieldsSpanLines(true), FConvert(true), FEncoding(Format.Encoding),
      FDelimiter(static_cast<unsigned char>(Format.Delimiter)) {
  // A delimiter past ASCII would be taken for a part of the characters of UTF-8.
  if (FDelimiter == '"' || FDelimiter == '\r' || FDelimiter == '\n' || FDelimiter >= 0x80)
    throw Exception("the delimiter must be an ASCII character other than a quote or a line end");
}

int TCsvReader::Octet() {
  if (FHeadAt < FHead.size()) return static_cast<unsigned char>(FHead[FHeadAt++]);
  const int c = FIn.rdbuf() != nullptr ? FIn.rdbuf()->sbumpc() : std::char_traits<char>::eof();
  return c == std::char_traits<char>::eof() ? -1 : c;
}

int TCsvReader::PeekOctet() {
  if (FHeadAt < FHead.size()) return static_cast<unsigned char>(FHead[FHeadAt]);
  const int c = FIn.rdbuf() != nullptr ? FIn.rdbuf()->sgetc() : std::char_traits<char>::eof();
  return c == std::char_traits<char>::eof() ? -1 : c;
}

void TCsvReader::PutBack(const std::string& Octets) {
  FHead = Octets + FHead.substr(FHeadAt);
  FHeadAt = 0;
}

void TCsvReader::Start() {
  // Byte order marks: EF BB BF (UTF-8), FF FE and FE FF (UTF-16 little- and big-endian). Octets
  // that only begin like one are the first record's. Each octet is read only when the ones before
  // it match, so that a short first line on a pipe is not waited on.
  std::string seen;
  const int a = Octet();
  if (a < 0) return;
  seen += static_cast<char>(a);
  if (a == 0xEF) {
    const int b = Octet();
    if (b >= 0) seen += static_cast<char>(b);
    if (b == 0xBB) {
      const int c = Octet();
      if (c == 0xBF) {
        if (FConvert) FEncoding = TInputEncoding::Utf8;
        return;
      }
      if (c >= 0) seen += static_cast<char>(c);
    }
  } else if (FConvert && (a == 0xFF || a == 0xFE)) {
    const int b = Octet();
    if ((a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF)) {
      FEncoding = TInputEncoding::Utf16;
      FBigEndian = a == 0xFE;
      return;
    }
    if (b >= 0) seen += static_cast<char>(b);
  }
  PutBack(seen);
}

int TCsvReader::Emit(char32_t C) {
  if (C < 0x80) return static_cast<int>(C);
  FOut = CodePointsToUtf8(std::u32string_view(&C, 1));
  FOutAt = 1;
  return static_cast<unsigned char>(FOut[0]);
}

int TCsvReader::Decode() {
  if (FOutAt < FOut.size()) return static_cast<unsigned char>(FOut[FOutAt++]);
  if (!FStarted) {
    FStarted = true;
    Start();
  }
  if (!FConvert) return Octet();
  switch (FEncoding) {
    case TInputEncoding::Utf8: {
      const int o = Octet();
      if (o < 0x80) return o == 0 ? Refused(kNul, 0, 1) : o;
      // A character's octets are taken while they continue it, no further: the octet after a
      // malformed sequence is read as the next character's.
      const std::size_t extra = o >= 0xF0 ? 3 : o >= 0xE0 ? 2 : o >= 0xC0 ? 1 : 0;
      std::string seq(1, static_cast<char>(o));
      while (seq.size() <= extra && (PeekOctet() & 0xC0) == 0x80)
        seq += static_cast<char>(Octet());
      char32_t c = 0;
      const bool whole = seq.size() == extra + 1 && extra > 0 && Utf8Next(seq, 0, c) == seq.size();
      if (!whole || (c == ReplacementChar && seq != "\xEF\xBF\xBD"))
        return Refused(kBadSequence, static_cast<unsigned>(o), seq.size());
      FOut = seq;
      FOutAt = 1;
      return o;
    }
    case TInputEncoding::Latin1:
    case TInputEncoding::Cp1252: {
      const int o = Octet();
      if (o <= 0) return o == 0 ? Refused(kNul, 0, 1) : -1;
      const char octet = static_cast<char>(o);
      char32_t c = Latin1ToCodePoints(std::string_view(&octet, 1))[0];
      if (FEncoding == TInputEncoding::Cp1252 && o >= 0x80 && o < 0xA0) {
        c = kCp1252High[o - 0x80];
        if (c == 0) return Refused(kBadSequence, static_cast<unsigned>(o), 1);
      }
      return Emit(c);
    }
    case TInputEncoding::Utf16: {
      const auto unit = [this](std::string& Octets) {
        Octets.clear();
        for (int i = 0; i < 2; ++i) {
          const int o = Octet();
          if (o < 0) return -1;
          Octets += static_cast<char>(o);
        }
        const unsigned char a = static_cast<unsigned char>(Octets[0]), b = static_cast<unsigned char>(Octets[1]);
        return FBigEndian ? a << 8 | b : b << 8 | a;
      };
      std::string octets;
      const int u = unit(octets);
      if (u < 0)
        return octets.empty() ? -1 : Refused(kOddOctet, static_cast<unsigned char>(octets[0]), 1);
      if (u == 0) return Refused(kNul, 0, 2);
      if (u >= 0xDC00 && u <= 0xDFFF) return Refused(kLoneSurrogate, static_cast<unsigned>(u), 2);
      if (u >= 0xD800 && u <= 0xDBFF) {
        // The unit after a high surrogate is read at once: it belongs to the same character.
        std::string next;
        const int v = unit(next);
        if (v >= 0xDC00 && v <= 0xDFFF) return Emit(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        PutBack(next);
        return Refused(kLoneSurrogate, static_cast<unsigned>(u), 2);
      }
      return Emit(static_cast<char32_t>(u));
    }
  }
  return -1;
}

std::size_t TCsvReader::InputOctets(int C) const {
  if (C >= kRefused) return (C >> 16) & 7;
  if (!FConvert || FEncoding == TInputEncoding::Utf8) return 1;
  if ((C & 0xC0) == 0x80) return 0;  // its character's first octet stands for the input's
  return FEncoding == TInputEncoding::Utf16 ? (C >= 0xF0 ? 4 : 2) : 1;
}

std::string TCsvReader::Refusal(int C, long RecordLine) const {
  // Where: the unit was read last, so the line it is on is FLine, and it starts after FColumnBefore
  // octets of that line.
  std::string at = "at byte " + std::to_string(FColumnBefore + 1);
  if (FLine != RecordLine) at += " of line " + std::to_string(FLine);
  const unsigned value = static_cast<unsigned>(C & 0xFFFF);
  switch (static_cast<TRefusal>((C >> 20) & 3)) {
    case kNul:
      return FEncoding == TInputEncoding::Utf16
                 ? "a NUL character " + at
                 : "a NUL octet " + at + "; if the file is UTF-16, say --input-encoding utf-16";
    case kLoneSurrogate:
      return "not UTF-16 " + at + " (an unpaired surrogate " + Hex(value, 4) + ")";
    case kOddOctet:
      return "not UTF-16 " + at + " (an odd octet " + Hex(value, 2) + " at the end)";
    case kBadSequence:
      break;
  }
  if (FEncoding == TInputEncoding::Cp1252) return "not Windows-1252 " + at + " (" + Hex(value, 2) + ")";
  return "not UTF-8 " + at + " (" + Hex(value, 2) +
         "); if the file is Latin-1 or Windows-1252, say --input-encoding latin1 or cp1252";
}

int TCsvReader::Get() {
  int c;
  if (FPushed != -2) {
    c = FPushed;
    FPushed = -2;
  } else if (FAgainAt < FAgain.size()) {
    c = static_cast<int>(FAgain[FAgainAt++]);
  } else {
    c = Decode();
  }
  FColumnBefore = FColumn;
  if (c == '\n') {
    ++FLine;
    FColumn = 0;
  } else if (c >= 0) {
    FColumn += InputOctets(c);
  }
  if (FKeepRaw && c >= 0) FRaw += static_cast<char32_t>(c);
  if (c >= 0) ++FRecordSize;
  return c;
}

void TCsvReader::Unget(int C) {
  if (C == '\n') --FLine;
  FColumn = FColumnBefore;
  if (FKeepRaw && C >= 0) FRaw.pop_back();
  if (C >= 0) --FRecordSize;
  FPushed = C;
}

TCsvReader::TRecord TCsvReader::Next(std::vector<std::string>& Fields, long& Line, std::string& Reason) {
  Fields.assign(1, std::string());
  Line = FLine;
  FRecordSize = 0;
  FRefused.clear();
  const auto tooLong = [&] {
    Fields.assign(1, std::string());
    Reason = "the record is longer than " + std::to_string(FMaxRecord) + " octets";
    if (FConvert && FEncoding != TInputEncoding::Utf8) Reason += " once converted to UTF-8";
    return TRecord::Bad;
  };
  // The line end (LineEnd octets) is not part of the record's size.
  const auto whole = [&](std::size_t LineEnd) {
    if (FRecordSize - LineEnd > FMaxRecord) return tooLong();
    if (FRefused.empty()) return TRecord::Fields;
    Fields.assign(1, std::string());
    Reason = FRefused;
    return TRecord::Bad;
  };
  // Octets the encoding refuses: the record is read to its end as usual (so that its line end is
  // found where it is), then refused with the first of them.
  const auto refused = [&](int C) {
    if (FRefused.empty()) FRefused = Refusal(C, Line);
    Fields.back() += "\xEF\xBF\xBD";
  };
  int c = Get();
  if (c < 0) return TRecord::End;
  for (;;) {
    if (c < 0 || c == '\n') return whole(c < 0 ? 0 : 1);
    if (c == '\r') {
      const int n = Get();
      if (n == '\n' || n < 0) return whole(n < 0 ? 1 : 2);
      Unget(n);
    }
    if (FRecordSize > FMaxRecord) {
      // Read to the end of the line without keeping it.
      while (c >= 0 && c != '\n') c = Get();
      return tooLong();
    }
    if (c == '\r') {
      Fields.back() += '\r';
    } else if (c == FDelimiter) {
      Fields.emplace_back();
    } else if (c == '"' && Trim(Fields.back()).empty()) {
      // A quoted field: everything up to the lone closing quote, line breaks included. Past the
      // record's bound the field is no longer kept, only followed to its end.
      Fields.back().clear();
      const long quoteLine = FLine;
      FRaw.clear();
      FKeepRaw = true;
      bool closed = false;
      for (;;) {
        c = Get();
        if (c < 0 || FRaw.size() > kQuotedScanFactor * FMaxRecord || (c == '\n' && !FFieldsSpanLines)) break;
        const bool keep = FRecordSize <= FMaxRecord;
        if (!keep) Fields.back().clear();
        if (c == '"') {
          const int n = Get();
          if (n == '"') {
            if (keep) Fields.back() += '"';
            continue;
          }
          Unget(n);
          closed = true;
          break;
        }
        if (c == '\r') {
          const int n = Get();
          if (n != '\n') Unget(n);
          if (keep) Fields.back() += '\n';  // a line break in a text is one LF, whatever the file's line ends
          continue;
        }
        if (c >= kRefused) {
          refused(c);
        } else if (keep) {
          Fields.back() += static_cast<char>(c);
        }
      }
      bool after = false;  // text after the closing quote
      if (closed) {
        c = Get();
        while ((c == ' ' || c == '\t') && c != FDelimiter) c = Get();
        after = c >= 0 && c != FDelimiter && c != '\n' && c != '\r';
      }
      FKeepRaw = false;
      if (!closed || (after && FLine > quoteLine)) {
        // A quote left open (its "closing" quote, if any, belongs to a later line's field): what
        // followed the opening line is read again, as records of their own. When the opening line
        // itself outran the scan, the rest of it is this record's.
        const std::size_t nl = FRaw.find(U'\n');
        if (nl == std::string::npos) {
          while (c >= 0 && c != '\n') c = Get();
          FRaw.clear();
          Fields.assign(1, std::string());
          Reason = "a quoted field is not closed";
          return TRecord::Bad;
        }
        FAgain = FRaw.substr(nl + 1) + FAgain.substr(FAgainAt);
        FAgainAt = 0;
        FPushed = -2;
        FLine = quoteLine + 1;
        FColumn = 0;
        FRaw.clear();
        Fields.assign(1, std::string());
        Reason = "a quoted field is not closed";
        return TRecord::Bad;
      }
      FRaw.clear();
      if (after) {
        while (c >= 0 && c != '\n') c = Get();
        Fields.assign(1, std::string());
        Reason = "text after the closing quote of a field";
        return TRecord::Bad;
      }
      continue;  // the separator or line end, read as usual (and the record's size checked)
    } else if (c >= kRefused) {
      refused(c);
    } else {
      Fields.back() += static_cast<char>(c);
    }
    c = Get();
  }
}

bool IsPhoneNumber(const std::string& S) {
  std::size_t i = (!S.empty() && (S[0] == '+' || S[0] == '#')) ? 1 : 0;
  const std::size_t digits = S.size() - i;
  if (digits == 0 || digits > 20) return false;
  for (; i < S.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(S[i]))) return false;
  return true;
}

std::string TMessageReader::OtherDelimiter(const std::string& Field) const {
  for (const char d : {',', ';', '\t'})
    if (d != FDelimiter && Field.find(d) != std::string::npos)
      return std::string("for a file separated by ") + (d == ',' ? "commas" : d == '\t' ? "tabs" : "';'") +
             ", say --delimiter " + (d == '\t' ? "tab" : "'" + std::string(1, d) + "'");
  return std::string();
}

TMessageReader::THeader TMessageReader::TakeHeader(const std::vector<std::string>& Fields, std::string& Reason) {
  // A header: names only (no field a number), blank ones aside when two columns at least are named.
  std::size_t named = 0;
  for (const auto& f : Fields) {
    const std::string name = Trim(f);
    if (name.empty()) continue;
    if (IsPhoneNumber(name) || !LooksLikeName(name)) return THeader::None;
    ++named;
  }
  if (named == 0 || (named == 1 && Fields.size() > 1)) return THeader::None;
  int slots[3] = {-1, -1, -1};
  for (std::size_t i = 0; i < Fields.size(); ++i) {
    const std::string name = Trim(Fields[i]);
    if (name.empty()) continue;  // a column not read
    int role = -1;
    for (int r = 0; r < 3 && role < 0; ++r)
      for (const auto& n : kColumnNames[r].Names)
        if (Lower(name) == n) role = r;
    if (role < 0) {
      const std::string other = OtherDelimiter(name);
      Reason = "unknown column " + QuotedExcerpt(name) + " in the header" + AllColumns() +
               (other.empty() ? "" : "; " + other);
      return THeader::Bad;
    }
    if (slots[role] >= 0) {
      Reason = std::string("the header names the ") + kColumnNames[role].Role + " twice (" +
               QuotedExcerpt(Trim(Fields[static_cast<std::size_t>(slots[role])])) + " and " + QuotedExcerpt(name) + ")";
      return THeader::Bad;
    }
    slots[role] = static_cast<int>(i);
  }
  for (int r = 0; r < 2; ++r)
    if (slots[r] < 0) {
      Reason = std::string("the header has no ") + kColumnNames[r].Role + " column (" + Alternatives(kColumnNames[r]) + ")";
      return THeader::Bad;
    }
  FRecipient = slots[0];
  FText = slots[1];
  FSender = slots[2];
  FColumns = Fields.size();
  return THeader::Taken;
}

TMessageReader::TItem TMessageReader::Next(TCsvMessage& Out, std::string& Reason) {
  for (;;) {
    if (FEnded) return TItem::End;
    long line = 0;
    const auto kind = FCsv.Next(FFields, line, Reason);
    if (kind == TCsvReader::TRecord::End) return TItem::End;
    const bool first = FFirst;
    if (kind == TCsvReader::TRecord::Bad) {
      FFirst = false;
      Out.Line = line;
      return TItem::Bad;
    }
    if (FFields.size() == 1 && Trim(FFields[0]).empty()) continue;  // a blank line
    FFirst = false;
    if (first) {
      const THeader header = TakeHeader(FFields, Reason);
      if (header == THeader::Taken) continue;
      if (header == THeader::Bad) {
        FEnded = true;
        Out.Line = line;
        return TItem::Fatal;
      }
    }
    Out.Line = line;
    if (FFields.size() < FColumns) {
      const std::string other = FColumns == 2 ? OtherDelimiter(FFields[0]) : std::string();
      Reason = FColumns == 2 ? "no " + DelimiterName(FDelimiter) + " between the recipient and the text" +
                                   (other.empty() ? "" : " (" + other + ")")
                             : "fewer fields than the header names";
      return TItem::Bad;
    }
    if (FFields.size() > FColumns) {
      const std::string put = FDelimiter == ',' ? "commas" : FDelimiter == '\t' ? "a tab" : DelimiterName(FDelimiter);
      Reason = (FColumns == 2 ? "more than two fields (put a text " : "more fields than the header names (put a text ") +
               std::string(FDelimiter == ',' ? "with " : "holding ") + put + " in double quotes)";
      return TItem::Bad;
    }
    const std::string recipient = Trim(FFields[FRecipient]);
    const std::string sender = FSender >= 0 ? Trim(FFields[FSender]) : std::string();
    const std::string& text = FFields[FText];
    if (recipient.empty()) {
      Reason = "no recipient";
      return TItem::Bad;
    }
    if (!IsPhoneNumber(recipient)) {
      Reason = "the recipient " + QuotedExcerpt(recipient) + " is not a number (digits, optionally after + or #)";
      return TItem::Bad;
    }
    // The sender (a number, "+" and an international number, or a name) is checked with the text
    // when the message is prepared for the wire.
    if (text.empty()) {
      Reason = "no text";
      return TItem::Bad;
    }
    Out.Recipient = recipient;
    Out.Text = text;
    Out.Sender = sender;
    return TItem::Message;
  }
}

std::string CsvField(const std::string& Text) {
  if (Text.find_first_of(",\"\r\n") == std::string::npos) return Text;
  std::string out = "\"";
  for (char c : Text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

} // namespace tavrel::cli
