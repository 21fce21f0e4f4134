// tavrel-cli: submit a short message, test the connection or listen for deliveries, on the engine.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "platform/exceptions.h"
#include "tools/emi_cli/cli_options.h"
#include "tools/emi_cli/cli_session.h"
#include "tools/emi_cli/core_dumps.h"
#include "tools/emi_cli/stop_signals.h"

namespace {
std::atomic<bool> gStop{false};
} // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::cout << tavrel::cli::UsageText();
    return args.empty() ? 2 : 0;
  }
  tavrel::cli::TOptions options;
  try {
    options = tavrel::cli::ParseOptions(args, std::getenv("TAVREL_PASSWORD"));
  } catch (const tavrel::Exception& e) {
    std::cerr << "tavrel-cli: " << e.Message() << "\n\n" << tavrel::cli::UsageText();
    return tavrel::cli::kExitUsage;
  }
  // TAVREL_CORE_DUMPS=1 keeps dumps possible, for debugging a crash with a throw-away password.
  if (!options.Params.Value("PASSWORD").empty()) {
    const char* dumps = std::getenv("TAVREL_CORE_DUMPS");
    tavrel::cli::KeepOutOfCoreDumps(dumps != nullptr && std::string(dumps) == "1");
  }
  tavrel::cli::InstallStopSignals(gStop);
  options.ProgressTerminal = isatty(fileno(stderr)) != 0;
  return tavrel::cli::RunCommand(options, std::cout, std::cerr, gStop);
}
