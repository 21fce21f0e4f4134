// Fuzz target: the parameter file of the control's host program (tavrel::host::ReadParamLines). The
// input is the file.
//
// What must hold: nothing but std::runtime_error escapes; its message names the line only, never
// what the line holds (a value may be a password, and a line without "=" may be one written without
// its name): it stays the same when every value and every such line is changed, byte for byte; the
// lines read, written out again as NAME=VALUE lines, read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/control_host/param_lines.h"

using namespace tavrel::host;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

struct TOutcome {
  std::optional<std::string> Error;
  std::vector<TParamLine> Lines;
};

TOutcome Read(const std::string& text) {
  TOutcome out;
  std::istringstream in(text);
  try {
    out.Lines = ReadParamLines(in);
  } catch (const std::runtime_error& e) {
    out.Error = e.what();
  }
  return out;
}

// Every value (what follows a line's first "=") and every line without "=" changed, the rest kept:
// line breaks, a CR ending a line, a comment's or a name's first character, the "=".
std::string OtherValues(std::string text) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::size_t stop = end;
    if (stop > at && text[stop - 1] == '\r') --stop;
    const std::size_t eq = text.find('=', at);
    std::size_t from = eq < stop ? eq + 1 : at;
    if (from == at && from < stop && (text[from] == '#' || text[from] == ';')) from = stop;  // a comment
    for (std::size_t i = from; i < stop; ++i) text[i] = text[i] == 'x' ? 'y' : 'x';
    at = end + 1;
  }
  return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const TOutcome read = Read(input);
  const TOutcome other = Read(OtherValues(input));
  Check(read.Error == other.Error);
  Check(read.Lines.size() == other.Lines.size());
  if (read.Error) return 0;

  std::string again;
  for (const auto& [name, value] : read.Lines) again += name + "=" + value + "\r\n";
  const TOutcome back = Read(again);
  Check(!back.Error && back.Lines == read.Lines);
  return 0;
}
