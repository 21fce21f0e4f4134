#include "tools/emi_cli/csv_input.h"

#include <cctype>
#include <vector>

namespace tavrel::cli {

namespace {

// Splits Line into fields; false with Reason on a quote left open or text after a closing quote.
bool SplitFields(const std::string& Line, std::vector<std::string>& Fields, std::string& Reason) {
  Fields.assign(1, std::string());
  std::size_t i = 0;
  bool fieldStart = true;
  while (i < Line.size()) {
    const char c = Line[i];
    if (fieldStart && c == '"') {
      ++i;
      for (;;) {
        if (i >= Line.size()) {
          Reason = "a quoted field is not closed";
          return false;
        }
        if (Line[i] == '"') {
          if (i + 1 < Line.size() && Line[i + 1] == '"') {
            Fields.back() += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        Fields.back() += Line[i++];
      }
      if (i < Line.size() && Line[i] != ',') {
        Reason = "text after the closing quote of a field";
        return false;
      }
      fieldStart = false;
      continue;
    }
    if (c == ',') {
      Fields.emplace_back();
      fieldStart = true;
      ++i;
      continue;
    }
    Fields.back() += c;
    fieldStart = false;
    ++i;
  }
  return true;
}

std::string Trim(const std::string& S) {
  std::size_t a = 0, b = S.size();
  while (a < b && (S[a] == ' ' || S[a] == '\t')) ++a;
  while (b > a && (S[b - 1] == ' ' || S[b - 1] == '\t')) --b;
  return S.substr(a, b - a);
}

// "+" or "#" (international / short number) then 1 to 20 digits.
bool IsNumber(const std::string& S) {
  std::size_t i = (!S.empty() && (S[0] == '+' || S[0] == '#')) ? 1 : 0;
  const std::size_t digits = S.size() - i;
  if (digits == 0 || digits > 20) return false;
  for (; i < S.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(S[i]))) return false;
  return true;
}

std::string Lower(std::string S) {
  for (char& c : S) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return S;
}

} // namespace

TCsvLine ParseCsvLine(const std::string& RawLine, TCsvMessage& Out, std::string& Reason) {
  std::string line = RawLine;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (Trim(line).empty()) return TCsvLine::Blank;
  std::vector<std::string> fields;
  if (!SplitFields(line, fields, Reason)) return TCsvLine::Bad;
  if (fields.size() == 2 && Lower(Trim(fields[0])) == "recipient" && Lower(Trim(fields[1])) == "text")
    return TCsvLine::Header;
  if (fields.size() < 2) {
    Reason = "no comma between the recipient and the text";
    return TCsvLine::Bad;
  }
  if (fields.size() > 2) {
    Reason = "more than two fields (put a text with commas in double quotes)";
    return TCsvLine::Bad;
  }
  const std::string recipient = Trim(fields[0]);
  if (recipient.empty()) {
    Reason = "no recipient";
    return TCsvLine::Bad;
  }
  if (!IsNumber(recipient)) {
    Reason = "the recipient \"" + recipient + "\" is not a number (digits, optionally after + or #)";
    return TCsvLine::Bad;
  }
  if (fields[1].empty()) {
    Reason = "no text";
    return TCsvLine::Bad;
  }
  Out.Recipient = recipient;
  Out.Text = fields[1];
  return TCsvLine::Message;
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
