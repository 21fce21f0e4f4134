/*
 * Keeps an ordered list of text lines that can also be read as name=value settings, and converts
 * text to 32-bit integers. Text is split into lines and joined again with CR LF. Lookups by name
 * scan the lines from the start each time, so there is no index to keep in step when lines change.
 * Integer settings go through the same parser as the free conversion functions, which differ only
 * in how they report bad text.
 */
#include "platform/string_list.h"

#include <cstdint>
#include <stdexcept>

#include "platform/exceptions.h"

namespace tavrel {

namespace {

// Accepts hexadecimal digits whatever the base, so the caller must still reject a digit that is
// too large for it.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

void CheckIndex(int index, std::size_t limit) {
  if (index < 0 || static_cast<std::size_t>(index) >= limit)
    throw std::out_of_range("list index out of bounds (" + std::to_string(index) + ")");
}

} // namespace

// Leading blanks are skipped, but a trailing one fails as a non-digit. On false, value is left
// untouched.
bool TryStrToInt(std::string_view text, int& value) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  unsigned base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Catches empty text as well as a bare sign or prefix, such as "-" or "$".
  if (i == text.size()) return false;

  // Decimal is bounded by the sign (up to 2147483648 for a negative value); hexadecimal takes the full
  // 32 bits and is read as two's complement, so $FFFFFFFF is -1.
  const std::uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int d = DigitValue(text[i]);
    if (d < 0 || static_cast<unsigned>(d) >= base) return false;
    magnitude = magnitude * base + static_cast<unsigned>(d);
    // Tested after every digit, so magnitude stays within 32 bits before the next multiplication
    // and cannot wrap its 64 bits, however long the text.
    if (magnitude > limit) return false;
  }
  std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
  // Negating unsigned avoids signed overflow: "-2147483648" gives 0x80000000, which stays
  // 0x80000000.
  if (negative) bits = 0u - bits;
  value = static_cast<int>(bits);
  return true;
}

int StrToIntDef(std::string_view text, int def) {
  int value;
  return TryStrToInt(text, value) ? value : def;
}

int StrToInt(std::string_view text) {
  int value;
  if (!TryStrToInt(text, value))
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return value;
}

const std::string& TStringList::Strings(int index) const {
  CheckIndex(index, FLines.size());
  return FLines[static_cast<std::size_t>(index)];
}

void TStringList::Put(int index, std::string line) {
  CheckIndex(index, FLines.size());
  FLines[static_cast<std::size_t>(index)] = std::move(line);
}

void TStringList::Insert(int index, std::string line) {
  // The limit is one higher than elsewhere because an index equal to the count appends.
  CheckIndex(index, FLines.size() + 1);
  FLines.insert(FLines.begin() + index, std::move(line));
}

void TStringList::Delete(int index) {
  CheckIndex(index, FLines.size());
  FLines.erase(FLines.begin() + index);
}

std::string TStringList::Text() const {
  std::size_t size = 0;
  for (const auto& line : FLines) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const auto& line : FLines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// CR LF, a lone CR and a lone LF each end one line, so "a\r\n\nb" gives "a", "" and "b".
void TStringList::SetText(std::string_view text) {
  FLines.clear();
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      FLines.emplace_back(text.substr(start, i - start));
      ++i;
      if (c == '\r' && i < text.size() && text[i] == '\n') ++i;
      start = i;
    } else {
      ++i;
    }
  }
  // Keeps a last line that has no break; text ending in a break adds no empty line.
  if (start < text.size()) FLines.emplace_back(text.substr(start));
}

// The first match wins. Blanks around the name count, and lines without '=' are skipped.
int TStringList::IndexOfName(std::string_view name) const {
  for (std::size_t i = 0; i < FLines.size(); ++i) {
    const std::string_view line = FLines[i];
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos && SameTextAscii(line.substr(0, eq), name)) return static_cast<int>(i);
  }
  return -1;
}

std::string TStringList::Value(std::string_view name) const {
  const int index = IndexOfName(name);
  if (index < 0) return std::string();
  const std::string& line = FLines[static_cast<std::size_t>(index)];
  // Cuts at the first '=', so "a=b=c" yields "b=c" for "a".
  return line.substr(line.find('=') + 1);
}

// An empty value removes the first matching line; a later duplicate then becomes the one found.
void TStringList::SetValue(std::string_view name, std::string_view value) {
  const int index = IndexOfName(name);
  if (value.empty()) {
    if (index >= 0) Delete(index);
    return;
  }
  std::string line;
  line.reserve(name.size() + 1 + value.size());
  line.append(name).append("=").append(value);
  if (index >= 0)
    FLines[static_cast<std::size_t>(index)] = std::move(line);
  else
    FLines.push_back(std::move(line));
}

int TStringList::IntegerValue(std::string_view name, int def) const {
  // A missing name yields empty text, which fails to parse and so gives def.
  return StrToIntDef(Value(name), def);
}

} // namespace tavrel
