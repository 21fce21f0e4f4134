// tavrel-cli: submit a short message, test the connection or listen for deliveries, on the engine.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "platform/exceptions.h"
#include "platform/input_stream.h"
#include "tools/emi_cli/cli_options.h"
#include "tools/emi_cli/cli_session.h"
#include "tools/emi_cli/core_dumps.h"
#include "tools/emi_cli/help_text.h"
#include "tools/emi_cli/stop_signals.h"

namespace {
std::atomic<bool> gStop{false};
} // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cerr << tavrel::cli::UsageText();
    return tavrel::cli::kExitUsage;
  }
  tavrel::cli::TOptions options;
  try {
    tavrel::cli::TEnvironment env;
    env.Get = [](const char* name) -> const char* { return std::getenv(name); };
    options = tavrel::cli::ParseOptions(args, env);
  } catch (const tavrel::cli::EUsageError& e) {
    // One line for the mistake and where to look; the whole usage would bury it.
    const std::string command = tavrel::cli::CommandName(e.Command());
    std::cerr << "tavrel-cli: " << e.Message() << "\nsee 'tavrel-cli " << (command.empty() ? "" : command + " ")
              << "--help'\n";
    return tavrel::cli::kExitUsage;
  }
  if (options.Help) {
    std::cout << tavrel::cli::CommandHelp(options.Command);
    return tavrel::cli::kExitOk;
  }
  if (options.Version) {
    std::cout << tavrel::cli::VersionText() << "\n";
    return tavrel::cli::kExitOk;
  }
  // TAVREL_CORE_DUMPS=1 keeps dumps possible, for debugging a crash with a throw-away password.
  if (!options.Params.Value("PASSWORD").empty()) {
    const char* dumps = std::getenv("TAVREL_CORE_DUMPS");
    tavrel::cli::KeepOutOfCoreDumps(dumps != nullptr && std::string(dumps) == "1");
  }
  tavrel::cli::InstallStopSignals(gStop);
  options.ProgressTerminal = isatty(fileno(stderr)) != 0;
  // A campaign read from standard input reads it on a thread of its own; a stop ends a read that
  // waits for a pipe's or a terminal's next line.
  std::unique_ptr<tavrel::TInterruptibleInput> stdinSource;
  std::unique_ptr<std::istream> stdinStream;
  if (options.Command == tavrel::cli::TCommand::SubmitFile && options.InputPath == "-" && !options.Check) {
    stdinSource = tavrel::TInterruptibleInput::StandardInput();
    stdinStream = std::make_unique<std::istream>(stdinSource.get());
    options.StdIn = stdinStream.get();
  }
  return tavrel::cli::RunCommand(options, std::cout, std::cerr, gStop);
}
