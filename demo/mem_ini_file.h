// An INI file read whole into memory. Reading, line by line and without trimming: an empty line or a
// line beginning with ";" is skipped; a line beginning with "[" and ending with "]" starts the section
// named between them; any other line belongs to the current section as it is (lines before the first
// section are dropped). Section names compare without regard to ASCII letter case; a name given twice
// reads as its first section. A file ending lines with CR LF reads like one ending them with LF.
// The file's bytes are read as an editor may have saved them (see text_encoding.h) and held as UTF-8;
// UpdateFile writes UTF-8 without a byte order mark.
//
// Not thread-safe: its owner says which thread touches it (the demo: the user-interface thread).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/string_list.h"

namespace tavrel::demo {

class TMemIniFile {
public:
  // Reads fileName (UTF-8 path); a file that is missing or cannot be read gives no sections.
  explicit TMemIniFile(std::string fileName);
  // The sections of text, as if read from a file of that name.
  static TMemIniFile FromText(std::string fileName, std::string_view text);

  const std::string& FileName() const { return FFileName; }
  bool SectionExists(std::string_view section) const { return Find(section) != nullptr; }
  // Empties lines, then copies the section's lines into it in file order; a missing section leaves
  // it empty.
  void ReadSectionValues(std::string_view section, TStringList& lines) const;
  // The value of NAME=VALUE in the section (names without regard to case), or def.
  std::string ReadString(std::string_view section, std::string_view name, const std::string& def) const;
  // Rewrites the file from memory: each section's header and lines, a blank line between sections.
  // Raises Exception when the file cannot be written.
  void UpdateFile() const;

private:
  struct TSection {
    std::string Name;
    TStringList Lines;
  };
  TMemIniFile() = default;
  void Parse(std::string_view text);
  const TSection* Find(std::string_view section) const;

  std::string FFileName;
  std::vector<TSection> FSections;
};

} // namespace tavrel::demo
