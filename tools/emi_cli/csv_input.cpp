#include "tools/emi_cli/csv_input.h"

#include <cctype>

#include "emi/text/unicode.h"

namespace tavrel::cli {

namespace {

// How far past the record bound a quoted field is followed to its closing quote (so that a long text
// is named as too long, not as a quote left open) before it is taken for a quote left open. Its raw
// text is held meanwhile, to be read again as records if the quote is not closed.
constexpr std::size_t kQuotedScanFactor = 8;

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

} // namespace

int TCsvReader::Get() {
  int c;
  if (FPushed != -2) {
    c = FPushed;
    FPushed = -2;
  } else if (FAgainAt < FAgain.size()) {
    c = static_cast<unsigned char>(FAgain[FAgainAt++]);
  } else {
    c = FIn.rdbuf() != nullptr ? FIn.rdbuf()->sbumpc() : std::char_traits<char>::eof();
    if (c == std::char_traits<char>::eof()) c = -1;
  }
  if (c == '\n') ++FLine;
  if (FKeepRaw && c >= 0) FRaw += static_cast<char>(c);
  if (c >= 0) ++FRecordSize;
  return c;
}

void TCsvReader::Unget(int C) {
  if (C == '\n') --FLine;
  if (FKeepRaw && C >= 0) FRaw.pop_back();
  if (C >= 0) --FRecordSize;
  FPushed = C;
}

TCsvReader::TRecord TCsvReader::Next(std::vector<std::string>& Fields, long& Line, std::string& Reason) {
  if (!FStarted) {
    FStarted = true;
    // UTF-8 byte order mark: EF BB BF. Octets that only begin like one are read again as the first
    // record's, their line breaks counted when they are read again.
    const int a = Get();
    if (a == 0xEF) {
      const int b = Get(), c = Get();
      if (b != 0xBB || c != 0xBF) {
        FAgain = std::string(1, '\xEF');
        for (const int x : {b, c}) {
          if (x < 0) continue;
          FAgain += static_cast<char>(x);
          if (x == '\n') --FLine;
        }
        FAgainAt = 0;
      }
    } else if (a >= 0) {
      Unget(a);
    }
  }
  Fields.assign(1, std::string());
  Line = FLine;
  FRecordSize = 0;
  const auto tooLong = [&] {
    Fields.assign(1, std::string());
    Reason = "the record is longer than " + std::to_string(FMaxRecord) + " octets";
    return TRecord::Bad;
  };
  int c = Get();
  if (c < 0) return TRecord::End;
  for (;;) {
    // The line end is not part of the record's size.
    if (c < 0 || c == '\n') return FRecordSize - (c < 0 ? 0 : 1) > FMaxRecord ? tooLong() : TRecord::Fields;
    if (c == '\r') {
      const int n = Get();
      if (n == '\n' || n < 0) return FRecordSize - (n < 0 ? 1 : 2) > FMaxRecord ? tooLong() : TRecord::Fields;
      Unget(n);
    }
    if (FRecordSize > FMaxRecord) {
      // Read to the end of the line without keeping it.
      while (c >= 0 && c != '\n') c = Get();
      return tooLong();
    }
    if (c == '\r') {
      Fields.back() += '\r';
    } else if (c == ',') {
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
        if (keep) Fields.back() += static_cast<char>(c);
      }
      bool after = false;  // text after the closing quote
      if (closed) {
        c = Get();
        while (c == ' ' || c == '\t') c = Get();
        after = c >= 0 && c != ',' && c != '\n' && c != '\r';
      }
      FKeepRaw = false;
      if (!closed || (after && FLine > quoteLine)) {
        // A quote left open (its "closing" quote, if any, belongs to a later line's field): what
        // followed the opening line is read again, as records of their own. When the opening line
        // itself outran the scan, the rest of it is this record's.
        const std::size_t nl = FRaw.find('\n');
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

bool TMessageReader::TakeHeader(const std::vector<std::string>& Fields) {
  int recipient = -1, text = -1, sender = -1;
  for (std::size_t i = 0; i < Fields.size(); ++i) {
    const std::string name = Lower(Trim(Fields[i]));
    int* slot = name == "recipient" ? &recipient : name == "text" ? &text : name == "sender" ? &sender : nullptr;
    if (slot == nullptr || *slot >= 0) return false;
    *slot = static_cast<int>(i);
  }
  if (recipient < 0 || text < 0) return false;
  FRecipient = recipient;
  FText = text;
  FSender = sender;
  FColumns = Fields.size();
  return true;
}

TMessageReader::TItem TMessageReader::Next(TCsvMessage& Out, std::string& Reason) {
  for (;;) {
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
    if (first && TakeHeader(FFields)) continue;
    Out.Line = line;
    if (FFields.size() < FColumns) {
      Reason = FColumns == 2 ? "no comma between the recipient and the text"
                             : "fewer fields than the header names";
      return TItem::Bad;
    }
    if (FFields.size() > FColumns) {
      Reason = FColumns == 2 ? "more than two fields (put a text with commas in double quotes)"
                             : "more fields than the header names (put a text with commas in double quotes)";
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
