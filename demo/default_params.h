// The parameter list the demo starts with, as the control reads it (NAME=VALUE lines, ";" starts a
// comment). Its PASSWORD is no part of the program: it comes from the defaults file beside it
// (DemoTavrel.defaults, section [Defaults], key PASSWORD), and is empty when that file has none.
#pragma once

#include <string>
#include <string_view>

#include "platform/string_list.h"

namespace tavrel::demo {

TStringList DefaultParamLines(std::string_view password);

// The defaults file of the program at programPath (UTF-8): same folder, extension ".defaults".
std::string DefaultsFileName(const std::string& programPath);
// Its PASSWORD, or "" when the file or the key is missing.
std::string DefaultPassword(const std::string& defaultsFileName);

} // namespace tavrel::demo
