// Fuzz target: the command line of tavrel-cli and its parameter file. The input is read as a
// parameter file (ReadParamLines) and as a command: up to the first two NUL bytes in a row, NUL
// separated arguments, the first being the TAVREL_PASSWORD environment variable (empty: not set);
// after them, the text of the file every --config names (no real file is ever read: the argument
// after each "--config" is made the path of that text, held in memory).
//
// What must hold: nothing but tavrel::Exception escapes; the password is never written into a message
// or a warning: each run is made again with every PASSWORD line's value and the environment's password
// changed, byte for byte, and must end the same way, with the same message and the same warnings.
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "tools/emi_cli/cli_options.h"

using namespace tavrel;
using namespace tavrel::cli;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string Trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Another password of the same length.
void Change(std::string& s, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) s[i] = s[i] == 'x' ? 'y' : 'x';
}

// The parameter text with each PASSWORD line's value changed; a line is read as the parameter file
// reader reads it (a byte order mark on the first, CR before LF, blanks around name and value).
std::string OtherPasswords(std::string text) {
  std::size_t at = 0;
  for (long number = 1; at < text.size(); ++number) {
    const std::size_t nl = text.find('\n', at);
    const std::size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(at, end - at);
    std::size_t bom = 0;
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) bom = 3;
    std::size_t valueEnd = end;
    if (!line.empty() && line.back() == '\r') --valueEnd;
    line = line.substr(bom, valueEnd - at - bom);
    const std::string trimmed = Trim(line);
    const std::size_t eq = line.find('=');
    if (!trimmed.empty() && std::string("#;[").find(trimmed[0]) == std::string::npos && eq != std::string::npos &&
        Upper(Trim(line.substr(0, eq))) == "PASSWORD")
      Change(text, at + bom + eq + 1, valueEnd);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return text;
}

struct TOutcome {
  std::optional<std::string> Error;
  std::vector<std::string> Warnings;
  bool operator==(const TOutcome&) const = default;
};

TOutcome Run(const std::function<void(TOptions&)>& read) {
  TOutcome out;
  TOptions o;
  try {
    read(o);
  } catch (const Exception& e) {
    out.Error = e.Message();
  }
  out.Warnings = o.Warnings;
  return out;
}

// The parameter file every --config names: a file in memory.
struct TConfigFile {
  int Fd = ::memfd_create("params", 0);
  std::string Path = "/proc/self/fd/" + std::to_string(Fd);
  void Hold(const std::string& text) {
    Check(::ftruncate(Fd, 0) == 0);
    Check(::pwrite(Fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()));
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  auto readLines = [](const std::string& text) {
    return [text](TOptions& o) {
      std::istringstream in(text);
      ReadParamLines(in, "params.ini", o);
    };
  };
  Check(Run(readLines(input)) == Run(readLines(OtherPasswords(input))));

  const std::size_t split = input.find(std::string(2, '\0'));
  const std::string command = input.substr(0, split);
  const std::string config = split == std::string::npos ? std::string() : input.substr(split + 2);
  std::vector<std::string> args;
  for (std::size_t at = 0;;) {
    const std::size_t nul = command.find('\0', at);
    args.push_back(command.substr(at, nul == std::string::npos ? std::string::npos : nul - at));
    if (nul == std::string::npos) break;
    at = nul + 1;
  }
  const std::string password = args.front();
  args.erase(args.begin());
  static TConfigFile file;
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--config") args[i + 1] = file.Path;

  auto parse = [&args](const std::string& config, const std::string& password) {
    return [&args, config, password](TOptions& o) {
      file.Hold(config);
      o = ParseOptions(args, password.empty() ? nullptr : password.c_str());
    };
  };
  std::string otherPassword = password;
  Change(otherPassword, 0, otherPassword.size());
  Check(Run(parse(config, password)) == Run(parse(OtherPasswords(config), otherPassword)));
  return 0;
}
