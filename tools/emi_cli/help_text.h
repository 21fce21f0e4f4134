// What tavrel-cli says about itself: the whole usage (--help, and the man page made from it), the
// help of one command (COMMAND --help, help COMMAND) and its version.
#pragma once

#include <string>

#include "tools/emi_cli/cli_options.h"

namespace tavrel::cli {

std::string UsageText();
// The help of one command: its synopsis, what it does, its options, and the common part.
std::string CommandHelp(TCommand Command);
// "tavrel-cli 1.0.0".
std::string VersionText();
// The command's name as typed ("submit", ...); "" for None.
const char* CommandName(TCommand Command);

} // namespace tavrel::cli
