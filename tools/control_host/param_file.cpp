/*
 * Opens the file in binary mode so that ReadParamLines sees its bytes unchanged, then converts
 * each pair to wide strings in file order; a file without parameters gives an empty vector.
 */
#include "tools/control_host/param_file.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tools/control_host/console_text.h"
#include "tools/control_host/param_lines.h"

namespace tavrel::host {

std::vector<TParam> ReadParamFile(const std::wstring& path) {
  std::ifstream in{std::filesystem::path(path), std::ios::binary};
  if (!in) throw std::runtime_error("cannot read the parameter file " + Utf8(path));
  std::vector<TParam> params;
  for (const auto& [name, value] : ReadParamLines(in)) params.emplace_back(Wide(name), Wide(value));
  return params;
}

} // namespace tavrel::host
