#include "tools/control_host/param_lines.h"

#include <stdexcept>

namespace tavrel::host {

std::vector<TParamLine> ReadParamLines(std::istream& in) {
  std::vector<TParamLine> params;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    const auto eq = line.find('=');
    // The line is not quoted back: it may be a password written without its name.
    if (eq == std::string::npos || eq == 0)
      throw std::runtime_error("line " + std::to_string(number) + " of the parameter file is not NAME=VALUE");
    params.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return params;
}

} // namespace tavrel::host
