// An ordered list of 8-bit text lines, used as the parameter list: NAME=VALUE lines, the single store
// of every setting. Not thread-safe: its owner says which thread touches it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

// Integer text as settings write it: leading blanks, an optional sign, then decimal digits or
// hexadecimal digits after "$" or "0x". Nothing may follow the digits. The value must fit 32 bits
// (hexadecimal up to $FFFFFFFF, read as its two's complement).
bool TryStrToInt(std::string_view text, int& value);
int StrToIntDef(std::string_view text, int def);
// Raises EConvertError "'<text>' is not a valid integer value".
int StrToInt(std::string_view text);

class TStringList {
public:
  TStringList() = default;

  int Count() const { return static_cast<int>(FLines.size()); }
  const std::string& Strings(int index) const;  // raises EConvertError-free std::out_of_range on a bad index
  void Put(int index, std::string line);
  void Add(std::string line) { FLines.push_back(std::move(line)); }
  void Insert(int index, std::string line);
  void Delete(int index);
  void Clear() { FLines.clear(); }
  const std::vector<std::string>& Lines() const { return FLines; }
  void Assign(const TStringList& other) { FLines = other.FLines; }

  // Every line followed by CR LF.
  std::string Text() const;
  // Splits at CR LF, lone CR or lone LF; a final line break does not add an empty line.
  void SetText(std::string_view text);

  // NAME=VALUE access. A line's name is the text before its first "=" (a line without "=" has no
  // name); names compare without regard to ASCII letter case.
  int IndexOfName(std::string_view name) const;
  // The text after the first "=" of the first line with that name; "" when there is none.
  std::string Value(std::string_view name) const;
  // Replaces the first line with that name, or appends one; an empty value deletes that line.
  void SetValue(std::string_view name, std::string_view value);
  // Value read as an integer (TryStrToInt); def when missing or not an integer.
  int IntegerValue(std::string_view name, int def) const;

  bool operator==(const TStringList& other) const { return FLines == other.FLines; }

private:
  std::vector<std::string> FLines;
};

} // namespace tavrel
