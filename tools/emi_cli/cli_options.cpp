#include "tools/emi_cli/cli_options.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "emi/text/originator.h"
#include "emi/text/submit_text.h"
#include "emi/text/text_error.h"
#include "platform/exceptions.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace tavrel::cli {

namespace {

std::string Trim(const std::string& S) {
  std::size_t a = 0, b = S.size();
  while (a < b && std::isspace(static_cast<unsigned char>(S[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(S[b - 1]))) --b;
  return S.substr(a, b - a);
}

std::string Lower(std::string S) {
  for (char& c : S) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return S;
}

std::string Upper(std::string S) {
  for (char& c : S) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return S;
}

// The parameters the engine and the transport read; the numeric ones with their range.
struct TParamRule {
  const char* Name;
  bool Numeric;
  long Min, Max;
};
constexpr TParamRule kParams[] = {
    {"IP", false, 0, 0},
    {"PORT", true, 1, 65535},
    {"ALT_IP", false, 0, 0},
    {"ALT_PORT", true, 1, 65535},
    {"USER", false, 0, 0},
    {"PASSWORD", false, 0, 0},
    {"SMSC_ADC", false, 0, 0},
    {"SMT_INT_PREFIX", false, 0, 0},
    {"REC_TIMEOUT", true, 1, 3600000},
    {"REPEAT_COUNT", true, 0, 1000},
    {"REPEAT_TIMEOUT", true, 0, 3600000},
    {"ETX_TIMEOUT", true, 1, 3600000},
    {"RECONNECT_TIMEOUT", true, 0, 3600000},
    {"SMT_KEEPALIVE_CMD", true, 0, 99},
    {"SMT_KEEPALIVE_INTERVAL", true, 0, 86400000},
    {"SMT_KEEPALIVE_DA", false, 0, 0},
    {"SMT_KEEPALIVE_OA", false, 0, 0},
    {"SMT_KEEPALIVE_TEXT", false, 0, 0},
    {"SMSC_KEEPALIVE_CMD", true, 0, 99},
    {"SMSC_KEEPALIVE_DA", false, 0, 0},
    {"SMSC_KEEPALIVE_OA", false, 0, 0},
    {"SMSC_KEEPALIVE_TEXT", false, 0, 0},
};

bool IsPasswordKey(const std::string& name) { return Upper(Trim(name)) == "PASSWORD"; }

// Decimal digits only: "65536+P", "1 s" and "-1" are not numbers here.
bool ParseWhole(const std::string& Text, long& Value) {
  if (Text.empty() || Text.size() > 12) return false;
  Value = 0;
  for (char c : Text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    Value = Value * 10 + (c - '0');
  }
  return true;
}

// A parameter file that holds the password must be the user's alone: anyone who can read it can log
// in to the SMSC account. Said as a warning (an error with --strict), with the command that fixes it.
void CheckSecretFileMode(const std::string& path, TOptions& o) {
#ifndef _WIN32
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  const std::string problem = "the parameter file '" + path + "' holds PASSWORD and other users can " +
                              ((st.st_mode & 044) != 0 ? "read" : "open") + " it (mode " + mode +
                              "); make it yours alone: chmod 600 '" + path + "'";
  if (o.Strict) throw Exception(problem);
  o.Warnings.push_back(problem);
#else
  // On Windows a file's access is its ACL, which a user's profile folder already keeps private.
  (void)path;
  (void)o;
#endif
}

void LoadParamFile(const std::string& path, TOptions& o) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Exception("cannot read the parameter file '" + path + "'");
  TOptions fromFile;
  fromFile.Strict = o.Strict;
  ReadParamLines(in, path, fromFile);
  if (fromFile.Params.IndexOfName("PASSWORD") >= 0) CheckSecretFileMode(path, fromFile);
  for (const auto& line : fromFile.Params.Lines()) {
    const auto eq = line.find('=');
    o.Params.SetValue(line.substr(0, eq), eq == std::string::npos ? std::string() : line.substr(eq + 1));
  }
  o.Warnings.insert(o.Warnings.end(), fromFile.Warnings.begin(), fromFile.Warnings.end());
}

int ByteOption(const std::string& name, const std::string& value) {
  long n;
  if (!ParseWhole(value, n) || n > 255) throw Exception(name + " takes a whole number from 0 to 255");
  return static_cast<int>(n);
}

// A finite number from 0 to Max: "inf", "nan" and values no time or count here can hold are refused.
double NumberOption(const std::string& name, const std::string& value, double Max = 1e9) {
  try {
    std::size_t used = 0;
    const double d = std::stod(value, &used);
    if (used == value.size() && d >= 0 && d <= Max) return d;
  } catch (const std::exception&) {
  }
  throw Exception(name + " takes a non-negative number" +
                  (Max < 1e9 ? " up to " + std::to_string(static_cast<long>(Max)) : std::string()));
}

// The validity period goes out as an absolute date with a two-digit year (VP, DDMMYYhhmm): ten
// years is far beyond what an SMSC keeps a message, and well inside what the field can name.
constexpr double kMaxValidityHours = 10 * 365 * 24;

// One row per option: its name, whether it takes a value, and what it sets.
struct TOptionRule {
  const char* Name;
  bool TakesValue;
  std::function<void(TOptions&, const std::string&)> Apply;
};

const std::vector<TOptionRule>& OptionRules() {
  static const std::vector<TOptionRule> rules = {
      {"--quiet", false, [](TOptions& o, const std::string&) { o.Quiet = true; }},
      {"--strict", false, [](TOptions& o, const std::string&) { o.Strict = true; }},
      {"--raw", false, [](TOptions& o, const std::string&) { o.RawOutput = true; }},
      {"--results", true, [](TOptions& o, const std::string& v) { o.ResultsPath = v; }},
      {"--input-encoding", true,
       [](TOptions& o, const std::string& v) {
         static const std::pair<const char*, TInputEncoding> names[] = {
             {"utf-8", TInputEncoding::Utf8},     {"utf8", TInputEncoding::Utf8},
             {"latin1", TInputEncoding::Latin1},  {"iso-8859-1", TInputEncoding::Latin1},
             {"cp1252", TInputEncoding::Cp1252},  {"windows-1252", TInputEncoding::Cp1252},
             {"utf-16", TInputEncoding::Utf16},   {"utf16", TInputEncoding::Utf16},
         };
         for (const auto& [name, encoding] : names)
           if (Lower(v) == name) {
             o.Input.Encoding = encoding;
             return;
           }
         throw Exception("--input-encoding takes utf-8, latin1, cp1252 or utf-16");
       }},
      {"--delimiter", true,
       [](TOptions& o, const std::string& v) {
         const std::string d = v == "\\t" || v == "tab" ? std::string("\t") : v;
         if (d.size() != 1 || d[0] == '"' || d[0] == '\r' || d[0] == '\n')
           throw Exception("--delimiter takes one character other than a quote, such as ';' or tab");
         o.Input.Delimiter = d[0];
       }},
      {"--window", true,
       [](TOptions& o, const std::string& v) {
         long n;
         if (!ParseWhole(v, n) || n < 1 || n > 100) throw Exception("--window takes a whole number from 1 to 100");
         o.Window = static_cast<int>(n);
       }},
      {"--rate", true, [](TOptions& o, const std::string& v) { o.Rate = NumberOption("--rate", v); }},
      {"--check", false, [](TOptions& o, const std::string&) { o.Check = true; }},
      {"--allow-empty", false, [](TOptions& o, const std::string&) { o.AllowEmpty = true; }},
      {"--resume", false, [](TOptions& o, const std::string&) { o.Resume = true; }},
      {"--resend-unknown", false, [](TOptions& o, const std::string&) { o.ResendUnknown = true; }},
      {"--to", true, [](TOptions& o, const std::string& v) { o.To = v; }},
      {"--from", true, [](TOptions& o, const std::string& v) { o.From = v; }},
      {"--text", true,
       [](TOptions& o, const std::string& v) {
         o.Message = v;
         o.Binary = false;
       }},
      {"--hex", true,
       [](TOptions& o, const std::string& v) {
         o.Message = v;
         o.Binary = true;
       }},
      {"--encoding", true,
       [](TOptions& o, const std::string& v) {
         o.RawText = v == "raw";
         if (!o.RawText && !ParseEncodingChoice(v, o.Text.Encoding))
           throw Exception("--encoding takes auto, gsm, ucs2, latin1, binary or raw");
       }},
      {"--max-parts", true,
       [](TOptions& o, const std::string& v) {
         long n;
         if (!ParseWhole(v, n) || n < 1 || n > 255) throw Exception("--max-parts takes a whole number from 1 to 255");
         o.Text.MaxParts = static_cast<int>(n);
       }},
      {"--ref16", false, [](TOptions& o, const std::string&) { o.Text.Reference16 = true; }},
      {"--nt", true, [](TOptions& o, const std::string& v) { o.NT = ByteOption("--nt", v); }},
      {"--pid", true, [](TOptions& o, const std::string& v) { o.PID = ByteOption("--pid", v); }},
      {"--mcls", true, [](TOptions& o, const std::string& v) { o.MCLs = ByteOption("--mcls", v); }},
      {"--rpi", true, [](TOptions& o, const std::string& v) { o.RPI = ByteOption("--rpi", v); }},
      {"--validity", true, [](TOptions& o, const std::string& v) { o.ValidityHours = NumberOption("--validity", v, kMaxValidityHours); }},
      {"--wait", true, [](TOptions& o, const std::string& v) { o.WaitSeconds = NumberOption("--wait", v); }},
      {"--seconds", true, [](TOptions& o, const std::string& v) { o.ListenSeconds = NumberOption("--seconds", v); }},
  };
  return rules;
}

struct TCommandRule {
  const char* Name;
  TCommand Command;
};
constexpr TCommandRule kCommands[] = {
    {"submit", TCommand::Submit},
    {"test", TCommand::Test},
    {"listen", TCommand::Listen},
    {"submit-file", TCommand::SubmitFile},
};

} // namespace

void ReadParamLines(std::istream& in, const std::string& path, TOptions& o) {
  std::string line;
  for (long number = 1; std::getline(in, line); ++number) {
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // UTF-8 byte order mark
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';' || trimmed[0] == '[') continue;
    const auto eq = trimmed.find('=');
    const std::string where = path + " line " + std::to_string(number) + ": ";
    if (eq == std::string::npos || Trim(trimmed.substr(0, eq)).empty())
      // The line is not quoted back: it may be a password written without its name.
      throw Exception(where + "expected NAME=VALUE");
    const std::string name = Upper(Trim(trimmed.substr(0, eq)));
    const std::string value = Trim(trimmed.substr(eq + 1));
    try {
      const std::string warning = CheckParam(name, value);
      if (!warning.empty()) o.Warnings.push_back(where + warning);
    } catch (const Exception& e) {
      throw Exception(where + e.Message());
    }
    o.Params.SetValue(name, value);
  }
}

std::string CheckParam(const std::string& Name, const std::string& Value) {
  const std::string name = Upper(Name);
  for (const auto& rule : kParams) {
    if (name != rule.Name) continue;
    if (!rule.Numeric) return std::string();
    long n;
    if (!ParseWhole(Value, n) || n < rule.Min || n > rule.Max)
      throw Exception(name + " takes a whole number from " + std::to_string(rule.Min) + " to " +
                      std::to_string(rule.Max) + ", not \"" + Value + "\"");
    return std::string();
  }
  return "unknown parameter " + name + " (ignored)";
}

TSubmitMessage MessageSettingsOf(const TOptions& o) {
  TSubmitMessage m;
  m.EncodeText = !o.RawText;
  m.Text = o.Text;
  m.MCLs = static_cast<std::uint8_t>(o.MCLs);
  m.PID = static_cast<std::uint8_t>(o.PID);
  m.NT = static_cast<std::uint8_t>(o.NT);
  m.RPI = static_cast<std::uint8_t>(o.RPI);
  m.Validity = o.ValidityHours / 24.0;
  return m;
}

const char* UsageText() {
  return "usage: tavrel-cli [--config FILE] [--set NAME=VALUE]... [--quiet] [--strict] COMMAND [options]\n"
         "\n"
         "commands:\n"
         "  submit --to NUMBER [--from NUMBER] (--text TEXT | --hex HEX) [--allow-empty]\n"
         "         [--nt N] [--pid N] [--mcls N] [--rpi N] [--validity HOURS] [--wait SECONDS]\n"
         "         [--encoding auto|gsm|ucs2|latin1|binary|raw] [--max-parts N] [--ref16]\n"
         "                       submit one short message and print the SMSC's time stamp (one per part);\n"
         "                       TEXT is UTF-8, sent in the GSM alphabet or else UCS2 and split into up to\n"
         "                       6 parts; --from takes a number, +international or a name of up to 11\n"
         "                       GSM characters. --nt N asks for notifications (1 delivered, 2 not\n"
         "                       delivered, 4 buffered, added up) and waits up to --wait seconds (30)\n"
         "                       for the final one: status 0 only when the message was delivered\n"
         "  submit-file FILE|- [--results FILE] [--check] [--resume [--resend-unknown]]\n"
         "         [--window N] [--rate N] [--from NUMBER] [--nt N] [--wait SECONDS]\n"
         "         [--pid N] [--mcls N] [--rpi N] [--validity HOURS] [--encoding ...] [--max-parts N]\n"
         "         [--ref16]\n"
         "                       submit every message of a CSV file (- : standard input): \"recipient,text\"\n"
         "                       lines, or columns named by a header (recipient, text, sender); up to N\n"
         "                       operations at a time (window 1 to 100, 10 by default). A long text is\n"
         "                       split into up to --max-parts parts (6), each its own operation; a line\n"
         "                       needing more is skipped and named. A record holds at most 8 KiB\n"
         "                       (8192 octets); a longer one is skipped as bad input. The results file\n"
         "                       is a journal: every result is written as soon as it is known, one\n"
         "                       line per message whatever its parts (which parts failed, and why).\n"
         "                       --check    read and validate every line, connect to nothing; prints\n"
         "                                  each message's encoding and parts\n"
         "                       --resume   continue a run that ended early: send only what has no\n"
         "                                  result in the results file (same input, same file); an\n"
         "                                  accepted part is never sent again\n"
         "                       --resend-unknown  also send what may or may not have reached the SMSC,\n"
         "                                  a message that was partly accepted among them (all of\n"
         "                                  its parts again)\n"
         "                       --nt N     ask for notifications and wait --wait seconds (30) for them\n"
         "                       Ctrl-C stops sending, waits for the answers in flight and closes the\n"
         "                       file; a second Ctrl-C ends at once.\n"
         "  test                 open a session and test it with a keepalive\n"
         "  listen [--seconds N] [--raw]\n"
         "                       print every delivered message and notification (0: until killed);\n"
         "                       control characters and escape sequences in what arrives are shown as\n"
         "                       escapes (\\x1B, \\n, \\u202E, \\\\), unless --raw asks for the text as it came\n"
         "\n"
         "parameters (NAME=VALUE, from --config FILE and --set): IP, PORT, USER, SMSC_ADC,\n"
         "  SMT_INT_PREFIX, SMT_KEEPALIVE_CMD, REC_TIMEOUT, REPEAT_COUNT, REPEAT_TIMEOUT, ETX_TIMEOUT, ...\n"
         "  ALT_IP, ALT_PORT: a second SMSC address, tried when the first cannot be connected to.\n"
         "  submit-file keeps its session: a keepalive after SMT_KEEPALIVE_INTERVAL s (300) without\n"
         "  traffic; a lost link is opened again (at once, then after pauses growing up to\n"
         "  RECONNECT_TIMEOUT s, 60; 0: never); a new session the SMSC ends within a minute of its login\n"
         "  counts as a failed open, and after 10 failed opens in a row the run ends (status 3).\n"
         "  Messages written on a lost link end \"unknown\" and are not sent again by themselves.\n"
         "  PASSWORD is read from the --config file or the TAVREL_PASSWORD environment variable only;\n"
         "  a --config file holding it that other users can read draws a warning (--strict: an error).\n"
         "\n"
         "exit status: 0 everything accepted (and delivered, where notifications were asked);\n"
         "  1 something refused, unknown, not sent or not delivered; 2 usage, parameter, input or\n"
         "  results file error; 3 cannot connect to the SMSC or log in.\n";
}

TOptions ParseOptions(const std::vector<std::string>& args, const char* passwordFromEnv) {
  TOptions o;
  std::vector<std::pair<std::string, std::string>> fromCommandLine;
  std::vector<std::string> configs;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw Exception(a + " needs a value");
      return args[++i];
    };
    if (a == "--config") {
      configs.push_back(value());
      continue;
    }
    if (a == "--set") {
      const std::string& kv = value();
      const auto eq = kv.find('=');
      if (eq == std::string::npos || Trim(kv.substr(0, eq)).empty()) throw Exception("--set takes NAME=VALUE");
      if (IsPasswordKey(kv.substr(0, eq)))
        throw Exception("the password is not taken from the command line: put PASSWORD=... in the "
                        "--config file or set TAVREL_PASSWORD");
      const std::string name = Upper(Trim(kv.substr(0, eq))), v = Trim(kv.substr(eq + 1));
      const std::string warning = CheckParam(name, v);
      if (!warning.empty()) o.Warnings.push_back("--set: " + warning);
      fromCommandLine.emplace_back(name, v);
      continue;
    }
    bool matched = false;
    if (o.Command == TCommand::None) {
      for (const auto& c : kCommands) {
        if (a != c.Name) continue;
        o.Command = c.Command;
        matched = true;
        if (c.Command == TCommand::SubmitFile && i + 1 < args.size() &&
            (args[i + 1] == "-" || args[i + 1].rfind("--", 0) != 0))
          o.InputPath = args[++i];
      }
    }
    for (const auto& rule : OptionRules()) {
      if (matched || a != rule.Name) continue;
      rule.Apply(o, rule.TakesValue ? value() : std::string());
      matched = true;
    }
    if (!matched) throw Exception("unknown argument '" + a + "'");
  }
  if (o.Command == TCommand::None) throw Exception("no command given");
  if (o.Command == TCommand::Submit && o.To.empty()) throw Exception("submit needs --to");
  // Everything a submission takes is checked here, before any connection: a mistake costs no login
  // and is reported as one (status 2), never as a refusal by the SMSC.
  if (o.Command == TCommand::Submit && !IsPhoneNumber(o.To))
    throw Exception("--to \"" + o.To + "\" is not a number: + (international) or # and 1 to 20 digits, "
                    "no spaces, such as +4915123456789");
  if (o.Command == TCommand::Submit || o.Command == TCommand::SubmitFile) {
    if (o.NT > 7)
      throw Exception("--nt takes 0 to 7, the notifications asked for added up: 1 delivered, 2 not "
                      "delivered, 4 buffered");
    if (!o.From.empty()) {
      std::size_t digits = o.From[0] == '+' ? 1 : 0;
      while (digits < o.From.size() && std::isdigit(static_cast<unsigned char>(o.From[digits]))) ++digits;
      // A number goes out as it stands in OAdC, which holds at most 16 digits.
      if (digits == o.From.size() && o.From.size() - (o.From[0] == '+' ? 1 : 0) > 16)
        throw Exception("--from \"" + o.From + "\" has more than 16 digits; a sender number holds at most 16");
      try {
        EncodeOriginator(o.From);
      } catch (const ETextError& e) {
        throw Exception(std::string("--from: ") + e.what());
      }
    }
  }
  if (o.Command == TCommand::Submit && o.Message.empty() && !o.AllowEmpty)
    throw Exception(o.Binary ? "--hex is empty: an empty message is sent only with --allow-empty"
                             : "submit needs --text (or --hex); an empty message is sent only with --allow-empty");
  if (o.Command == TCommand::SubmitFile && o.InputPath.empty())
    throw Exception("submit-file needs a file to read (or - for standard input)");
  if (o.ResendUnknown && !o.Resume) throw Exception("--resend-unknown goes with --resume");
  // A text that cannot go out is refused before anything is sent: as it stands (raw) one message holds
  // 160 characters; encoded, it may take up to --max-parts parts.
  if (o.Command == TCommand::Submit && !o.Binary && o.RawText && o.Message.size() > 160)
    throw Exception("the text is " + std::to_string(o.Message.size()) + " characters long; one message holds at most 160");
  if (o.Command == TCommand::Submit && !o.Binary && !o.RawText) {
    try {
      EncodeSubmitText(o.Message, o.Text);
    } catch (const ETextError& e) {
      throw Exception(e.what());
    }
  }
  if (o.Command == TCommand::Submit && o.Binary && o.Message.size() > 280)
    throw Exception("the data is " + std::to_string(o.Message.size() / 2) + " octets long; one message holds at most 140");

  // Files first, then the environment's password, then --set, each overriding what came before.
  for (const auto& path : configs) LoadParamFile(path, o);
  if (passwordFromEnv != nullptr && *passwordFromEnv != '\0') o.Params.SetValue("PASSWORD", passwordFromEnv);
  for (const auto& [name, v] : fromCommandLine) o.Params.SetValue(name, v);
  return o;
}

} // namespace tavrel::cli
