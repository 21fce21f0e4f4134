// The host's parameter file: NAME=VALUE lines (IP, PORT, USER, PASSWORD and any other parameter of
// the control), UTF-8. Blank lines and lines starting with # or ; are skipped. The password comes only
// from here: a command line can be read by any user of the machine.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tavrel::host {

using TParam = std::pair<std::wstring, std::wstring>;

// The lines in file order. Raises std::runtime_error when the file cannot be read or a line has no "=".
std::vector<TParam> ReadParamFile(const std::wstring& path);

} // namespace tavrel::host
