#include "tools/emi_cli/cli_options.h"

#include <fstream>
#include <sstream>

#include "platform/exceptions.h"

namespace tavrel::cli {

namespace {

bool IsPasswordKey(std::string_view name) {
  TStringList probe;
  probe.Add(std::string(name) + "=x");
  return probe.IndexOfName("PASSWORD") == 0;
}

void LoadParamFile(const std::string& path, TStringList& params) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Exception("Cannot read parameter file '" + path + "'");
  std::ostringstream text;
  text << in.rdbuf();
  TStringList lines;
  lines.SetText(text.str());
  for (const auto& line : lines.Lines()) {
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    params.SetValue(line.substr(0, eq), line.substr(eq + 1));
  }
}

int ByteOption(const std::string& name, const std::string& value) {
  int n;
  if (!TryStrToInt(value, n) || n < 0 || n > 255) throw Exception(name + " takes a number from 0 to 255");
  return n;
}

double NumberOption(const std::string& name, const std::string& value) {
  try {
    std::size_t used = 0;
    const double d = std::stod(value, &used);
    if (used == value.size() && d >= 0) return d;
  } catch (const std::exception&) {
  }
  throw Exception(name + " takes a non-negative number");
}

} // namespace

const char* UsageText() {
  return "usage: tavrel-cli [--config FILE] [--set NAME=VALUE]... [--quiet] COMMAND [options]\n"
         "\n"
         "commands:\n"
         "  submit --to NUMBER [--from NUMBER] (--text TEXT | --hex HEX)\n"
         "         [--nt N] [--pid N] [--mcls N] [--rpi N] [--validity HOURS] [--wait SECONDS]\n"
         "         [--encoding auto|gsm|ucs2|latin1|binary|raw] [--max-parts N] [--ref16]\n"
         "                       submit one short message and print the SMSC's time stamp (one per part);\n"
         "                       TEXT is UTF-8, sent in the GSM alphabet or else UCS2 and split into up to\n"
         "                       6 parts; --from takes a number, +international or a name of up to 11\n"
         "                       GSM characters\n"
         "  submit-file FILE|- [--results FILE] [--window N] [--rate N] [--from NUMBER]\n"
         "         [--nt N] [--wait SECONDS] [--pid N] [--mcls N] [--rpi N] [--validity HOURS]\n"
         "                       submit every \"recipient,text\" line of a CSV file (- : standard input),\n"
         "                       up to N at a time (window 1 to 100, 10 by default), and write one result\n"
         "                       line per message; with --nt wait for the notifications and record them\n"
         "  test                 open a session and test it with a keepalive\n"
         "  listen [--seconds N] print every delivered message and notification (0: until killed)\n"
         "\n"
         "parameters (NAME=VALUE, from --config FILE and --set): IP, PORT, USER, SMSC_ADC,\n"
         "  SMT_INT_PREFIX, SMT_KEEPALIVE_CMD, REC_TIMEOUT, REPEAT_COUNT, REPEAT_TIMEOUT, ETX_TIMEOUT, ...\n"
         "  PASSWORD is read from the --config file or the TAVREL_PASSWORD environment variable only.\n";
}

TOptions ParseOptions(const std::vector<std::string>& args, const char* passwordFromEnv) {
  TOptions o;
  TStringList fromCommandLine;
  std::vector<std::string> configs;
  auto value = [&](std::size_t& i) -> const std::string& {
    if (i + 1 >= args.size()) throw Exception(args[i] + " needs a value");
    return args[++i];
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--config") {
      configs.push_back(value(i));
    } else if (a == "--set") {
      const std::string& kv = value(i);
      const auto eq = kv.find('=');
      if (eq == std::string::npos || eq == 0) throw Exception("--set takes NAME=VALUE");
      if (IsPasswordKey(kv.substr(0, eq)))
        throw Exception("the password is not taken from the command line: put PASSWORD=... in the "
                        "--config file or set TAVREL_PASSWORD");
      fromCommandLine.SetValue(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (a == "--quiet") {
      o.Quiet = true;
    } else if (a == "submit" && o.Command == TCommand::None) {
      o.Command = TCommand::Submit;
    } else if (a == "test" && o.Command == TCommand::None) {
      o.Command = TCommand::Test;
    } else if (a == "listen" && o.Command == TCommand::None) {
      o.Command = TCommand::Listen;
    } else if (a == "submit-file" && o.Command == TCommand::None) {
      o.Command = TCommand::SubmitFile;
      if (i + 1 < args.size() && (args[i + 1] == "-" || args[i + 1].rfind("--", 0) != 0)) o.InputPath = args[++i];
    } else if (a == "--results") {
      o.ResultsPath = value(i);
    } else if (a == "--window") {
      int n;
      if (!TryStrToInt(value(i), n) || n < 1 || n > 100) throw Exception("--window takes a number from 1 to 100");
      o.Window = n;
    } else if (a == "--rate") {
      o.Rate = NumberOption(a, value(i));
    } else if (a == "--to") {
      o.To = value(i);
    } else if (a == "--from") {
      o.From = value(i);
    } else if (a == "--text") {
      o.Message = value(i);
      o.Binary = false;
    } else if (a == "--hex") {
      o.Message = value(i);
      o.Binary = true;
    } else if (a == "--encoding") {
      const std::string& name = value(i);
      o.RawText = name == "raw";
      if (!o.RawText && !ParseEncodingChoice(name, o.Text.Encoding))
        throw Exception("--encoding takes auto, gsm, ucs2, latin1, binary or raw");
    } else if (a == "--max-parts") {
      int n;
      if (!TryStrToInt(value(i), n) || n < 1 || n > 255) throw Exception("--max-parts takes a number from 1 to 255");
      o.Text.MaxParts = n;
    } else if (a == "--ref16") {
      o.Text.Reference16 = true;
    } else if (a == "--nt") {
      o.NT = ByteOption(a, value(i));
    } else if (a == "--pid") {
      o.PID = ByteOption(a, value(i));
    } else if (a == "--mcls") {
      o.MCLs = ByteOption(a, value(i));
    } else if (a == "--rpi") {
      o.RPI = ByteOption(a, value(i));
    } else if (a == "--validity") {
      o.ValidityHours = NumberOption(a, value(i));
    } else if (a == "--wait") {
      o.WaitSeconds = NumberOption(a, value(i));
    } else if (a == "--seconds") {
      o.ListenSeconds = NumberOption(a, value(i));
    } else {
      throw Exception("unknown argument '" + a + "'");
    }
  }
  if (o.Command == TCommand::None) throw Exception("no command given");
  if (o.Command == TCommand::Submit && o.To.empty()) throw Exception("submit needs --to");
  if (o.Command == TCommand::SubmitFile && o.InputPath.empty())
    throw Exception("submit-file needs a file to read (or - for standard input)");

  // Files first, then the environment's password, then --set, each overriding what came before.
  for (const auto& path : configs) LoadParamFile(path, o.Params);
  if (passwordFromEnv != nullptr && *passwordFromEnv != '\0') o.Params.SetValue("PASSWORD", passwordFromEnv);
  for (const auto& line : fromCommandLine.Lines()) {
    const auto eq = line.find('=');
    o.Params.SetValue(line.substr(0, eq), line.substr(eq + 1));
  }
  return o;
}

} // namespace tavrel::cli
