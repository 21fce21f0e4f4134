/*
 * Searches the argument list for switches and plain arguments, and keeps the running program's
 * list. Get relies on Find leaving FParamIndex on the match, and a later search with clContinue
 * starts from that same index.
 */
#include "demo/cmd_line.h"

#include <algorithm>

namespace tavrel::demo {

namespace {

bool IsSwitch(const std::string& arg) { return !arg.empty() && (arg[0] == '-' || arg[0] == '/'); }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

std::string AsciiUpper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), Upper);
  return text;
}

std::string AsciiLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), Lower);
  return text;
}

bool TCmdLine::Find(std::string_view name, TCmdLineOptions options) {
  // Argument 0, the program's path, is skipped by a fresh search.
  if (!(options & clContinue)) FParamIndex = 1;
  const bool caseSensitive = options & clCaseSensitive;
  const std::string wanted = caseSensitive ? std::string(name) : AsciiUpper(std::string(name));
  while (FParamIndex <= Count()) {
    const std::string& arg = FArgs[FParamIndex];
    bool match;
    if (IsSwitch(arg)) {
      // The name matches every switch whose text begins with it.
      const std::string text = arg.substr(1, wanted.size());
      // "log" matches "/LOGFILE" unless case counts. Without the empty check, an empty name would
      // match every switch, since its prefix is empty too.
      match = !wanted.empty() && (caseSensitive ? text : AsciiUpper(text)) == wanted;
    } else {
      match = wanted.empty();
    }
    if (match) return true;
    ++FParamIndex;
  }
  return false;
}

bool TCmdLine::Get(std::string_view name, TCmdLineOptions options, std::string& value) {
  if (!Find(name, options)) return false;
  std::string found = FArgs[FParamIndex];
  // The extra 1 is the switch character: for the name "port", "/port8080" leaves "8080". A plain
  // argument, found by an empty name, stays whole.
  if (!name.empty()) found.erase(0, std::min(found.size(), name.size() + 1));
  if (!(options & clRawValue)) {
    if (options & clUpperValue) found = AsciiUpper(std::move(found));
    else if (options & clLowerValue) found = AsciiLower(std::move(found));
  }
  value = std::move(found);
  return true;
}

namespace {
// Until SetProgramCmdLine runs the list is empty and Count() is -1, so a fresh search ends at once
// without a match.
TCmdLine& ProgramCmdLineStore() {
  static TCmdLine cmdLine({});
  return cmdLine;
}
} // namespace

TCmdLine& ProgramCmdLine() { return ProgramCmdLineStore(); }

// Assigns into the same object: references already handed out stay valid, but the search position
// returns to 0.
void SetProgramCmdLine(std::vector<std::string> args) { ProgramCmdLineStore() = TCmdLine(std::move(args)); }

} // namespace tavrel::demo
