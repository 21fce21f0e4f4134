// Command line of tavrel-cli. Parameters come from a NAME=VALUE file and from --set; the password
// only from that file or the environment (TAVREL_PASSWORD), never from the command line, where any
// user of the machine could read it in the process list.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "emi/submit_fields.h"
#include "emi/text/submit_text.h"
#include "platform/exceptions.h"
#include "platform/string_list.h"
#include "tools/emi_cli/csv_input.h"

namespace tavrel::cli {

enum class TCommand { None, Submit, Test, Listen, SubmitFile, Report };
enum class TReportFormat { Text, Csv, Json };

struct TOptions {
  TCommand Command = TCommand::None;
  TStringList Params;  // engine and connection parameters (IP, PORT, USER, PASSWORD, ...)
  // submit
  std::string To, From, Message;
  bool Binary = false;  // Message holds the data in hexadecimal
  bool AllowEmpty = false;  // an empty text or data is sent (refused otherwise)
  // How a text goes out (--encoding): auto (the GSM alphabet, else UCS2), gsm, ucs2, latin1, binary;
  // raw: its octets as given, MT 3, as earlier versions sent them. submit splits a long text into at
  // most Text.MaxParts parts (--max-parts, 6), and so does submit-file with each line's text.
  bool RawText = false;
  TTextOptions Text;
  int NT = 0, PID = 0, MCLs = 255, RPI = 0;
  double ValidityHours = 0;
  // submit: keep listening this long (for a notification); submit-file: wait this long for the
  // notifications (0: not at all). Below 0: not given (submit 0, submit-file 30 s).
  double WaitSeconds = -1;
  // submit-file (also uses From, NT, PID, MCLs, RPI, ValidityHours, and WaitSeconds for notifications)
  std::string InputPath;    // a CSV file, or "-" for standard input
  TInputFormat Input;       // --input-encoding, --delimiter
  std::string ResultsPath;  // where the result lines go; empty: standard output
  int Window = 10;          // submissions outstanding at most, 1 to 100
  double Rate = 0;          // submissions per second at most; 0: no limit
  // --rate auto: the rate is learnt from the SMSC's throttling refusals (emi/rate_controller.h),
  // starting at RateStart (--rate-start; 0: kAutoRateStart). Rate is 0 then.
  bool RateAuto = false;
  double RateStart = 0;
  bool Check = false;          // read and validate the input only; connect to nothing
  bool Resume = false;         // continue the run whose journal is the results file
  bool ResendUnknown = false;  // with Resume: send again what may or may not have reached the SMSC
  // false: results written in large blocks and never synced, no "sent" lines (the benchmark's
  // baseline; no command-line option sets it)
  bool Durable = true;
  bool ProgressTerminal = false;  // progress goes to a terminal: a bar redrawn in place
  // Standard input as submit-file reads it; null: std::cin. The program sets its own, which a
  // stop can end while a pipe or a terminal holds a read (no command-line option sets it).
  std::istream* StdIn = nullptr;
  std::string SummaryJsonPath;    // --summary-json FILE: the end's counts as JSON (0600); empty: none
  // --metrics FILE: Prometheus text, rewritten every second; --metrics-port N: served over HTTP at
  // GET /metrics on --metrics-listen ADDR (an IPv4 address). Empty, 0: none.
  std::string MetricsPath;
  int MetricsPort = 0;
  std::string MetricsListen = "127.0.0.1";
  // report (reads ResultsPath, named after the command)
  TReportFormat ReportFormat = TReportFormat::Text;
  // listen
  double ListenSeconds = 0;  // 0: until interrupted
  bool Quiet = false;        // -q: the default (no trace), kept for scripts that say it
  bool Verbose = false;      // -v: the frame trace on standard error
  std::string LogPath;       // --log FILE: the frame trace to FILE
  bool Help = false;         // --help, COMMAND --help, help COMMAND: print the help, nothing else
  bool Version = false;      // --version
  std::vector<std::string> ConfigPaths;  // the config files read
  std::string ConfigSource;  // how the config file was found, for -v
  // --set NAME=VALUE as given, for the resume command a stopped run prints (never the password: --set
  // refuses it)
  std::vector<std::string> SetArgs;
  bool RawOutput = false;    // listen: texts from the network printed as they came, not escaped
  bool Strict = false;       // a warning about the password's safety is an error
  std::vector<std::string> Warnings;  // for the user, before anything runs (unknown parameters, ...)
};

// The first rate of --rate auto without --rate-start: one every account takes (operators' smallest
// contracts allow a few to some tens per second), and the controller doubles it every quarter of a
// second or so while the SMSC accepts everything, so a higher limit is reached within a second or two.
constexpr double kAutoRateStart = 10;

// Exit statuses of tavrel-cli.
constexpr int kExitOk = 0;           // everything accepted (and delivered, where notifications were asked)
constexpr int kExitIncomplete = 1;   // something refused, unknown, not sent or not delivered
constexpr int kExitUsage = 2;        // usage, parameter, input or results file error
constexpr int kExitConnect = 3;      // cannot connect to the SMSC or log in

// Checks one parameter value; raises tavrel::Exception naming the key and what it takes. Returns a
// warning for a name no part of the program reads (empty when known).
std::string CheckParam(const std::string& Name, const std::string& Value);

// Reads the NAME=VALUE lines of a parameter file into O.Params (Path names it in messages); raises
// tavrel::Exception naming the file and line of a line that is not one, or of a value out of range.
void ReadParamLines(std::istream& In, const std::string& Path, TOptions& O);

// A mistake on the command line, in a config file or in the environment: the message for the user,
// and the command it concerns (None when it came before one) for "see 'tavrel-cli COMMAND --help'".
class EUsageError : public Exception {
public:
  EUsageError(std::string Message, TCommand Command) : Exception(std::move(Message)), FCommand(Command) {}
  TCommand Command() const { return FCommand; }

private:
  TCommand FCommand;
};

// Where ParseOptions looks beside the arguments: the environment (TAVREL_CONFIG, TAVREL_IP,
// TAVREL_PORT, TAVREL_USER, TAVREL_PASSWORD, HOME) and, with SearchFiles, ./tavrel.ini and
// ~/.config/tavrel/tavrel.ini when no --config is given.
struct TEnvironment {
  std::function<const char*(const char*)> Get = [](const char*) -> const char* { return nullptr; };
  bool SearchFiles = true;
};

// Parses argv (without the program name) and the files and environment it names. Raises
// EUsageError with a message for the user on any mistake. The first form sees no environment but
// the password, and searches no config file (tests and embedders).
TOptions ParseOptions(const std::vector<std::string>& args, const TEnvironment& env);
TOptions ParseOptions(const std::vector<std::string>& args, const char* passwordFromEnv);

// What every message of a run shares: --nt, --pid, --mcls, --rpi, --validity and the text options
// (--encoding, --max-parts, --ref16). Recipient, sender and text are the caller's.
TSubmitMessage MessageSettingsOf(const TOptions& o);

} // namespace tavrel::cli
