// Switches and plain arguments of a program's command line. Arguments are numbered as the platform
// splits the command line: 0 is the program's path, 1 to N follow. An argument beginning with "-" or
// "/" is a switch, any other a plain argument. Case changes touch ASCII letters only.
//
// A TCmdLine is used by one thread (the program's start-up and its main form, on the user-interface
// thread); ProgramCmdLine() is the one of the running program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::demo {

// Options of a search, one bit each.
enum TCmdLineOption : std::uint16_t {
  clCaseSensitive = 1 << 0,  // compare the name as it is; otherwise both sides upper-cased
  clUpperValue = 1 << 1,     // upper-case the returned value
  clLowerValue = 1 << 2,     // lower-case the returned value (when not upper-cased)
  clContinue = 1 << 3,       // search on from ParamIndex() instead of from argument 1
  clRawValue = 1 << 4,       // the value as it is; wins over clUpperValue and clLowerValue
};
using TCmdLineOptions = std::uint16_t;

class TCmdLine {
public:
  explicit TCmdLine(std::vector<std::string> args) : FArgs(std::move(args)) {}

  // Empty name: the first plain argument, switches skipped. Otherwise the first switch whose text after
  // its "-" or "/" begins with the name, plain arguments skipped. On a match ParamIndex() is the
  // matching argument; after a failed search that started within the arguments, N + 1.
  bool Find(std::string_view name, TCmdLineOptions options);
  // Find(); on a match value becomes the argument with the switch character and the name cut off,
  // case-changed as the options say. Left alone when nothing matches.
  bool Get(std::string_view name, TCmdLineOptions options, std::string& value);

  // Where the last search stopped; 0 before any search.
  int ParamIndex() const { return FParamIndex; }
  int Count() const { return static_cast<int>(FArgs.size()) - 1; }  // N
  // Argument 0; "" when there is none.
  std::string ProgramPath() const { return FArgs.empty() ? std::string() : FArgs[0]; }

private:
  std::vector<std::string> FArgs;
  int FParamIndex = 0;
};

std::string AsciiUpper(std::string text);
std::string AsciiLower(std::string text);

// The running program's command line (set once at start-up, before the main form exists).
TCmdLine& ProgramCmdLine();
void SetProgramCmdLine(std::vector<std::string> args);

} // namespace tavrel::demo
