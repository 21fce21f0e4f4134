#include "tools/control_host/param_file.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tools/control_host/console_text.h"

namespace tavrel::host {

std::vector<TParam> ReadParamFile(const std::wstring& path) {
  std::ifstream in{std::filesystem::path(path), std::ios::binary};
  if (!in) throw std::runtime_error("cannot read the parameter file " + Utf8(path));
  std::vector<TParam> params;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    const auto eq = line.find('=');
    // The line is not quoted back: it may be a password written without its name.
    if (eq == std::string::npos || eq == 0)
      throw std::runtime_error("line " + std::to_string(number) + " of the parameter file is not NAME=VALUE");
    params.emplace_back(Wide(line.substr(0, eq)), Wide(line.substr(eq + 1)));
  }
  return params;
}

} // namespace tavrel::host
