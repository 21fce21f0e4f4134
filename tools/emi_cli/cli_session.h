// One run of tavrel-cli: an engine over a TCP transport, driven from the calling (main) thread.
#pragma once

#include <atomic>
#include <functional>
#include <ostream>

#include "tools/emi_cli/cli_options.h"

namespace tavrel::cli {

// Runs the command; prints results, deliveries and (unless quiet) log lines to out, errors to err.
// Returns the process exit code. stop ends a listen early (set from a signal handler).
int RunCommand(const TOptions& options, std::ostream& out, std::ostream& err,
               const std::atomic<bool>& stop);

} // namespace tavrel::cli
