// The lines of the host's parameter file, read without any Windows call (so that they are tested and
// fuzzed natively): NAME=VALUE, UTF-8; blank lines and lines starting with # or ; are skipped.
#pragma once

#include <istream>
#include <string>
#include <utility>
#include <vector>

namespace tavrel::host {

using TParamLine = std::pair<std::string, std::string>;  // name and value, UTF-8 as written

// The lines in file order. Raises std::runtime_error when a line has no name before its "=".
std::vector<TParamLine> ReadParamLines(std::istream& in);

} // namespace tavrel::host
