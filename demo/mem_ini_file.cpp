/*
 * Turns INI text into an ordered list of sections and back. Both ways of making an object pass the
 * bytes through FileTextAsUtf8 to Parse, and lookups go through Find, so they agree on which
 * section a name means. UpdateFile writes from memory alone: comments and blank lines that Parse
 * skipped do not come back.
 */
#include "demo/mem_ini_file.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "demo/cmd_line.h"
#include "demo/text_encoding.h"
#include "demo/utf8_path.h"
#include "platform/exceptions.h"

namespace tavrel::demo {

TMemIniFile::TMemIniFile(std::string fileName) : FFileName(std::move(fileName)) {
  std::ifstream in(Utf8Path(FFileName), std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  Parse(FileTextAsUtf8(text.str()));
}

TMemIniFile TMemIniFile::FromText(std::string fileName, std::string_view text) {
  TMemIniFile ini;
  ini.FFileName = std::move(fileName);
  ini.Parse(FileTextAsUtf8(text));
  return ini;
}

void TMemIniFile::Parse(std::string_view text) {
  TSection* current = nullptr;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Must come before the header test: in "[A]\r" the last character would not be "]".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      FSections.push_back({std::string(line.substr(1, line.size() - 2)), {}});
      // push_back may move the sections in memory, so the pointer is taken afresh each time.
      current = &FSections.back();
    } else if (current) {
      current->Lines.Add(std::string(line));
    }
  }
}

const TMemIniFile::TSection* TMemIniFile::Find(std::string_view section) const {
  const std::string wanted = AsciiUpper(std::string(section));
  for (const auto& s : FSections)
    if (AsciiUpper(s.Name) == wanted) return &s;
  return nullptr;
}

void TMemIniFile::ReadSectionValues(std::string_view section, TStringList& lines) const {
  lines.Clear();
  if (const TSection* s = Find(section)) lines.Assign(s->Lines);
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view name, const std::string& def) const {
  const TSection* s = Find(section);
  // Tells a missing name from an empty value: "NAME=" gives the empty text, not def.
  if (!s || s->Lines.IndexOfName(name) < 0) return def;
  return s->Lines.Value(name);
}

void TMemIniFile::UpdateFile() const {
  std::ofstream out(Utf8Path(FFileName), std::ios::binary | std::ios::trunc);
  for (std::size_t i = 0; i < FSections.size() && out; ++i) {
    if (i > 0) out << "\r\n";
    out << '[' << FSections[i].Name << "]\r\n" << FSections[i].Lines.Text();
  }
  // Flushed first, so that the check also sees errors in writing buffered data.
  out.flush();
  if (!out) throw Exception("Cannot write the file " + FFileName);
}

} // namespace tavrel::demo
