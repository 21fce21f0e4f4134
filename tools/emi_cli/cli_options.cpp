/*
 * Turns the command line, parameter files and environment variables into one TOptions, or fails
 * with EUsageError. ParseArguments walks the arguments once against the tables kCommands and
 * OptionRules, and sets --config paths and --set pairs aside. CheckCommand then tests the
 * combination before a parameter file is opened. ParseOptions lays the parameters down from the
 * weakest source to the strongest, so the order of its steps decides which value wins. The helpers
 * throw plain Exception, which ParseOptions turns into EUsageError together with the command
 * recognised so far.
 */
#include "tools/emi_cli/cli_options.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "emi/text/originator.h"
#include "emi/text/submit_text.h"
#include "emi/text/text_error.h"
#include "platform/exceptions.h"
#include "platform/secret_file.h"


namespace tavrel::cli {

namespace {

// The bounds close in from both ends, b being one past the last character kept, so a blank string
// gives an empty one. The casts are needed because isspace is undefined for a negative char, which
// a UTF-8 byte can be.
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
  // Both ends are allowed, and neither is looked at when Numeric is false.
  long Min, Max;
};
// Names stand in upper case because CheckParam upper-cases the name it looks up; a row in lower
// case would never match. A parameter without a row here draws a warning, not an error.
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
    {"TLS", true, 0, 1},
    {"TLS_CA_FILE", false, 0, 0},
    {"TLS_SERVER_NAME", false, 0, 0},
    {"TLS_CLIENT_CERT", false, 0, 0},
    {"TLS_CLIENT_KEY", false, 0, 0},
    {"TLS_MIN_VERSION", false, 0, 0},
    {"TLS_VERIFY", true, 0, 1},
};

// Folds blanks and case just as --set does before storing a name, so " password" is recognised
// too.
bool IsPasswordKey(const std::string& name) { return Upper(Trim(name)) == "PASSWORD"; }

// Decimal digits only: "65536+P", "1 s" and "-1" are not numbers here.
bool ParseWhole(const std::string& Text, long& Value) {
  // The limit counts characters, leading zeros included: thirteen digits are refused even if they
  // spell a small number.
  if (Text.empty() || Text.size() > 12) return false;
  Value = 0;
  for (char c : Text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    // Each digit shifts the earlier ones up: "205" gives 2, then 20, then 205.
    Value = Value * 10 + (c - '0');
  }
  return true;
}

// A parameter file that holds the password must be the user's alone: anyone who can read it can log
// in to the SMSC account. Said as a warning (an error with --strict), with the command that fixes it.
void CheckSecretFileMode(const std::string& path, TOptions& o) {
  // An empty answer means there is nothing to report; other text is set into the middle of the
  // sentence below.
  const std::string exposure = SecretFileExposure(path);
  if (exposure.empty()) return;
  const std::string problem = "the parameter file '" + path + "' holds PASSWORD and " + exposure +
                              "; make it yours alone: chmod 600 '" + path + "'";
  if (o.Strict) throw Exception(problem);
  o.Warnings.push_back(problem);
}

void LoadParamFile(const std::string& path, TOptions& o) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Exception("cannot read the parameter file '" + path + "'");
  // The file is read into options of its own, so the password check looks at this file alone and
  // not at a PASSWORD from an earlier one. It also means that a bad line leaves o without a part
  // of the file.
  TOptions fromFile;
  // CheckSecretFileMode is handed fromFile, so without this copy --strict would not turn its
  // warning into an error.
  fromFile.Strict = o.Strict;
  ReadParamLines(in, path, fromFile);
  if (fromFile.Params.IndexOfName("PASSWORD") >= 0) CheckSecretFileMode(path, fromFile);
  for (const auto& line : fromFile.Params.Lines()) {
    // The first "=" ends the name, so a value may hold more of them: "USER=a=b" gives the value
    // "a=b".
    const auto eq = line.find('=');
    o.Params.SetValue(line.substr(0, eq), eq == std::string::npos ? std::string() : line.substr(eq + 1));
  }
  o.Warnings.insert(o.Warnings.end(), fromFile.Warnings.begin(), fromFile.Warnings.end());
}

int ByteOption(const std::string& name, const std::string& value) {
  long n;
  // ParseWhole may leave n unset when it fails, so its result is tested first. It refuses signs,
  // which is why no lower bound is tested.
  if (!ParseWhole(value, n) || n > 255) throw Exception(name + " takes a whole number from 0 to 255");
  return static_cast<int>(n);
}

// A finite number from 0 to Max: "inf", "nan" and values no time or count here can hold are refused.
double NumberOption(const std::string& name, const std::string& value, double Max = 1e9) {
  try {
    std::size_t used = 0;
    const double d = std::stod(value, &used);
    // stod stops at the first character it cannot use, so "5s" gives used 1 against a size of 2
    // and is refused. A NaN fails d >= 0 and infinity fails d <= Max. Text without a number, or
    // one too large for a double, makes stod throw, and ends at the same message below.
    if (used == value.size() && d >= 0 && d <= Max) return d;
  } catch (const std::exception&) {
  }
  // The limit is named only where the caller set one below the default: --validity says "up to
  // 87600".
  throw Exception(name + " takes a non-negative number" +
                  (Max < 1e9 ? " up to " + std::to_string(static_cast<long>(Max)) : std::string()));
}

// Four numbers from 0 to 255 with dots between, as the metrics server binds to.
bool IsDottedIPv4(const std::string& Text) {
  int parts = 0;
  std::size_t at = 0;
  // Each turn reads one run of digits and the dot after it; the text must end right after the
  // fourth run.
  for (;;) {
    std::size_t end = at;
    while (end < Text.size() && std::isdigit(static_cast<unsigned char>(Text[end]))) ++end;
    // An empty run is a doubled, leading or trailing dot. The length is tested before stoi, which
    // therefore gets one to three digits and cannot throw.
    if (end == at || end - at > 3 || std::stoi(Text.substr(at, end - at)) > 255) return false;
    ++parts;
    if (end == Text.size()) return parts == 4;
    // A dot after the fourth number is refused here, so a fifth is never read.
    if (Text[end] != '.' || parts == 4) return false;
    at = end + 1;
  }
}

// The validity period goes out as an absolute date with a two-digit year (VP, DDMMYYhhmm): ten
// years is far beyond what an SMSC keeps a message, and well inside what the field can name.
constexpr double kMaxValidityHours = 10 * 365 * 24;

// One row per option: its name, whether it takes a value, and what it sets.
struct TOptionRule {
  const char* Name;
  bool TakesValue;
  // Gets an empty string when TakesValue is false, and reports a bad value by throwing Exception.
  std::function<void(TOptions&, const std::string&)> Apply;
};

// Built on the first call and kept for the life of the program. ParseArguments uses the rows both
// to match options and to suggest names, so a new row serves both.
const std::vector<TOptionRule>& OptionRules() {
  static const std::vector<TOptionRule> rules = {
      {"--quiet", false, [](TOptions& o, const std::string&) { o.Quiet = true; }},
      {"--strict", false, [](TOptions& o, const std::string&) { o.Strict = true; }},
      {"--raw", false, [](TOptions& o, const std::string&) { o.RawOutput = true; }},
      {"--results", true, [](TOptions& o, const std::string& v) { o.ResultsPath = v; }},
      {"--input-encoding", true,
       [](TOptions& o, const std::string& v) {
         // The typed value is lower-cased before the comparison, so these spellings must be in
         // lower case.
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
         // Tab can be given as a word or as a backslash followed by t, since a shell often passes
         // those two characters on as they are.
         const std::string d = v == "\\t" || v == "tab" ? std::string("\t") : v;
         // The size test refuses an empty value and a multi-byte UTF-8 character; the last test
         // refuses a single byte outside ASCII.
         if (d.size() != 1 || d[0] == '"' || d[0] == '\r' || d[0] == '\n' || static_cast<unsigned char>(d[0]) >= 0x80)
           throw Exception("--delimiter takes one character other than a quote, such as ';' or tab");
         o.Input.Delimiter = d[0];
       }},
      {"--window", true,
       [](TOptions& o, const std::string& v) {
         long n;
         if (!ParseWhole(v, n) || n < 1 || n > 100) throw Exception("--window takes a whole number from 1 to 100");
         o.Window = static_cast<int>(n);
       }},
      {"--rate", true,
       [](TOptions& o, const std::string& v) {
         // With auto the rate is stored as 0, which as a plain number means no limit, so RateAuto
         // must be looked at before Rate.
         o.RateAuto = v == "auto";
         try {
           o.Rate = o.RateAuto ? 0 : NumberOption("--rate", v);
         } catch (const Exception&) {
           // Replaces the message of NumberOption, which does not mention auto.
           throw Exception("--rate takes a non-negative number (0: no limit) or auto");
         }
       }},
      {"--rate-start", true,
       [](TOptions& o, const std::string& v) {
         o.RateStart = NumberOption("--rate-start", v);
         // A start rate that was given is therefore at least 1, and CheckCommand can recognise it
         // by RateStart > 0.
         if (o.RateStart < 1) throw Exception("--rate-start takes a number of 1 or more");
       }},
      {"--check", false, [](TOptions& o, const std::string&) { o.Check = true; }},
      {"--allow-empty", false, [](TOptions& o, const std::string&) { o.AllowEmpty = true; }},
      {"--resume", false, [](TOptions& o, const std::string&) { o.Resume = true; }},
      {"--resend-unknown", false, [](TOptions& o, const std::string&) { o.ResendUnknown = true; }},
      {"--summary-json", true,
       [](TOptions& o, const std::string& v) {
         // "--summary-json=" with nothing after the sign arrives here as an empty string.
         if (v.empty()) throw Exception("--summary-json needs a file name");
         o.SummaryJsonPath = v;
       }},
      {"--metrics", true,
       [](TOptions& o, const std::string& v) {
         if (v.empty()) throw Exception("--metrics needs a file name");
         o.MetricsPath = v;
       }},
      {"--metrics-port", true,
       [](TOptions& o, const std::string& v) {
         long n;
         // Port 0 is refused because CheckCommand reads a MetricsPort of 0 as not given.
         if (!ParseWhole(v, n) || n < 1 || n > 65535) throw Exception("--metrics-port takes a port from 1 to 65535");
         o.MetricsPort = static_cast<int>(n);
       }},
      {"--metrics-listen", true,
       [](TOptions& o, const std::string& v) {
         if (!IsDottedIPv4(v)) throw Exception("--metrics-listen takes an IPv4 address such as 127.0.0.1 or 0.0.0.0");
         o.MetricsListen = v;
       }},
      {"--format", true,
       [](TOptions& o, const std::string& v) {
         if (v == "text") o.ReportFormat = TReportFormat::Text;
         else if (v == "csv") o.ReportFormat = TReportFormat::Csv;
         else if (v == "json") o.ReportFormat = TReportFormat::Json;
         else throw Exception("--format takes text, csv or json");
       }},
      {"--to", true, [](TOptions& o, const std::string& v) { o.To = v; }},
      {"--from", true, [](TOptions& o, const std::string& v) { o.From = v; }},
      {"--text", true,
       [](TOptions& o, const std::string& v) {
         // --text and --hex share Message, so the later of the two on the command line wins;
         // Binary records which one it was.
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
         // "raw" is not an encoding choice: it is caught before ParseEncodingChoice and leaves
         // Text.Encoding alone.
         o.RawText = v == "raw";
         if (!o.RawText && !ParseEncodingChoice(v, o.Text.Encoding))
           throw Exception("--encoding takes auto, gsm, ucs2, latin1, binary or raw");
       }},
      {"--max-parts", true,
       [](TOptions& o, const std::string& v) {
         long n;
         // The part count of a concatenated short message is a single octet, hence 255.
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
    {"report", TCommand::Report},
};

} // namespace

void ReadParamLines(std::istream& in, const std::string& path, TOptions& o) {
  std::string line;
  // Skipped lines are counted as well, so the number in a message is the one an editor shows.
  for (long number = 1; std::getline(in, line); ++number) {
    // Left in place, the mark would become part of the first name and make it an unknown
    // parameter.
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // UTF-8 byte order mark
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string trimmed = Trim(line);
    // Section headings are skipped, not used for grouping: the same name under two headings is one
    // parameter.
    if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';' || trimmed[0] == '[') continue;
    const auto eq = trimmed.find('=');
    const std::string where = path + " line " + std::to_string(number) + ": ";
    if (eq == std::string::npos || Trim(trimmed.substr(0, eq)).empty())
      // The line is not quoted back: it may be a password written without its name.
      throw Exception(where + "expected NAME=VALUE");
    const std::string name = Upper(Trim(trimmed.substr(0, eq)));
    // Blanks around the value are dropped, so a value from a file cannot begin or end with one.
    const std::string value = Trim(trimmed.substr(eq + 1));
    try {
      const std::string warning = CheckParam(name, value);
      if (!warning.empty()) o.Warnings.push_back(where + warning);
    } catch (const Exception& e) {
      throw Exception(where + e.Message());
    }
    // An unknown name is stored too, after its warning.
    o.Params.SetValue(name, value);
  }
}

// Has three outcomes: an empty string when the parameter is accepted, a text when it deserves a
// warning, and an Exception when a numeric value is malformed or out of range. Blanks are not
// trimmed here; the file and --set readers do that first.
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
  // The casts lose nothing for values set through ByteOption, which keeps them from 0 to 255.
  m.MCLs = static_cast<std::uint8_t>(o.MCLs);
  m.PID = static_cast<std::uint8_t>(o.PID);
  m.NT = static_cast<std::uint8_t>(o.NT);
  m.RPI = static_cast<std::uint8_t>(o.RPI);
  // Hours become a fraction of days: 36 hours give 1.5.
  m.Validity = o.ValidityHours / 24.0;
  return m;
}

namespace {

// Declared ahead because ParseOptions calls it before its definition; unnamed namespaces in one
// source file are the same namespace.
void CheckCommand(TOptions& o);

// Edit distance, for "did you mean": a typing slip is one or two edits away.
std::size_t Distance(const std::string& a, const std::string& b) {
  // One row of the edit table is enough: after step i, row[j] is the cost of turning the first i
  // characters of a into the first j of b. It starts as j insertions into an empty string.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous row's value at j - 1, which the loop has already overwritten by the time
    // it is needed.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      // The cheapest of deleting, inserting, and replacing or keeping a character. Two swapped
      // letters count as two edits: "tset" is 2 away from "test".
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

std::string Suggestion(const std::string& typed, const std::vector<std::string>& known) {
  std::string best;
  // Starting at 3 lets through distances up to 2. The strict comparison below keeps the earlier
  // name on a tie.
  std::size_t bestDistance = 3;
  for (const auto& k : known) {
    const std::size_t d = Distance(typed, k);
    if (d < bestDistance) {
      best = k;
      bestDistance = d;
    }
  }
  return best.empty() ? std::string() : " (did you mean '" + best + "'?)";
}

// These two lists feed the suggestions only. The options themselves are handled one by one in
// ParseArguments, so one added there must be added here to be suggested.
const char* const kGlobalValueOptions[] = {"--config", "--set", "--log"};
const char* const kGlobalFlags[] = {"--verbose", "--help", "--version"};

void ParseArguments(const std::vector<std::string>& args, TOptions& o,
                    std::vector<std::pair<std::string, std::string>>& fromCommandLine,
                    std::vector<std::string>& configs) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    // Short forms of the common options.
    if (a == "-c") a = "--config";
    else if (a == "-q") a = "--quiet";
    else if (a == "-v") a = "--verbose";
    else if (a == "-h") a = "--help";
    // --name=value: the value joined to its option.
    std::string joined;
    // Tells "--log=", an empty value, from "--log", whose value is the next argument.
    bool hasJoined = false;
    if (a.rfind("--", 0) == 0) {
      const auto eq = a.find('=');
      if (eq != std::string::npos) {
        // Cut at the first "=", so "--set=PORT=5000" yields "PORT=5000". It must be copied before
        // the resize below drops it.
        joined = a.substr(eq + 1);
        hasJoined = true;
        a.resize(eq);
      }
    }
    // Moves i past the argument it takes, so it may be called only once per option. The next
    // argument is taken even if it starts with a dash.
    auto value = [&]() -> std::string {
      if (hasJoined) return joined;
      if (i + 1 >= args.size()) throw Exception(a + " needs a value");
      return args[++i];
    };
    auto noValue = [&] {
      if (hasJoined) throw Exception(a + " takes no value");
    };
    if (a == "--help") {
      noValue();
      o.Help = true;
      continue;
    }
    if (a == "--version") {
      noValue();
      o.Version = true;
      continue;
    }
    if (a == "--verbose") {
      noValue();
      o.Verbose = true;
      continue;
    }
    if (a == "--log") {
      o.LogPath = value();
      if (o.LogPath.empty()) throw Exception("--log needs a file name");
      continue;
    }
    if (a == "--config") {
      configs.push_back(value());
      continue;
    }
    if (a == "--set") {
      const std::string kv = value();
      const auto eq = kv.find('=');
      if (eq == std::string::npos || Trim(kv.substr(0, eq)).empty()) throw Exception("--set takes NAME=VALUE");
      // Tested before the pair is checked or stored, and the message does not repeat the value.
      if (IsPasswordKey(kv.substr(0, eq)))
        throw Exception("the password is not taken from the command line: put PASSWORD=... in the "
                        "--config file or set TAVREL_PASSWORD");
      const std::string name = Upper(Trim(kv.substr(0, eq))), v = Trim(kv.substr(eq + 1));
      const std::string warning = CheckParam(name, v);
      if (!warning.empty()) o.Warnings.push_back("--set: " + warning);
      // Held back instead of going into o.Params, because the files and the environment are read
      // later and would override it.
      fromCommandLine.emplace_back(name, v);
      o.SetArgs.push_back(name + "=" + v);
      continue;
    }
    bool matched = false;
    // Once a command is set, a second command word is no longer looked up and ends as an unknown
    // argument.
    if (o.Command == TCommand::None) {
      // "help COMMAND" is COMMAND --help.
      if (a == "help" && !hasJoined) {
        // Command stays None, so the next word is still taken as the command.
        o.Help = true;
        continue;
      }
      for (const auto& c : kCommands) {
        if (a != c.Name) continue;
        o.Command = c.Command;
        matched = true;
        // The file must follow the command directly. A lone "-" is accepted as standard input;
        // anything else with a leading dash is left to be read as an option.
        if (c.Command == TCommand::SubmitFile && i + 1 < args.size() &&
            (args[i + 1] == "-" || args[i + 1].rfind("-", 0) != 0))
          o.InputPath = args[++i];
        if (c.Command == TCommand::Report && i + 1 < args.size() && args[i + 1].rfind("-", 0) != 0)
          o.ResultsPath = args[++i];
      }
    }
    for (const auto& rule : OptionRules()) {
      if (matched || a != rule.Name) continue;
      if (!rule.TakesValue) noValue();
      // value() is called just for options that take one; otherwise a flag would swallow the
      // argument after it.
      rule.Apply(o, rule.TakesValue ? value() : std::string());
      matched = true;
    }
    if (matched) continue;
    if (a.rfind("-", 0) != 0 && o.Command == TCommand::None) {
      std::vector<std::string> commands;
      for (const auto& c : kCommands) commands.push_back(c.Name);
      throw Exception("unknown command '" + a + "'" + Suggestion(a, commands));
    }
    std::vector<std::string> options(std::begin(kGlobalValueOptions), std::end(kGlobalValueOptions));
    options.insert(options.end(), std::begin(kGlobalFlags), std::end(kGlobalFlags));
    for (const auto& rule : OptionRules()) options.push_back(rule.Name);
    // A joined value has been cut from a by now, so the message shows the name alone. For example,
    // "--quite" is 2 edits from "--quiet" and gets that suggestion.
    throw Exception("unknown argument '" + a + "'" + (a.rfind("-", 0) == 0 ? Suggestion(a, options) : std::string()));
  }
}

// The config file when none is named: $TAVREL_CONFIG, ./tavrel.ini, ~/.config/tavrel/tavrel.ini.
std::string FindConfig(const TEnvironment& env, std::string& source) {
  // Returned without a look at the file, so a wrong path fails in LoadParamFile instead of falling
  // through to the other places.
  if (const char* path = env.Get("TAVREL_CONFIG"); path != nullptr && *path != '\0') {
    source = "TAVREL_CONFIG";
    return path;
  }
  if (!env.SearchFiles) return std::string();
  if (std::ifstream("tavrel.ini").good()) {
    source = "found in the current folder";
    return "tavrel.ini";
  }
  if (const char* home = env.Get("HOME"); home != nullptr && *home != '\0') {
    const std::string path = std::string(home) + "/.config/tavrel/tavrel.ini";
    if (std::ifstream(path).good()) {
      source = "found in the home folder";
      return path;
    }
  }
  // Finding no file is not an error: the parameters may come from the environment and --set.
  return std::string();
}

} // namespace

TOptions ParseOptions(const std::vector<std::string>& args, const char* passwordFromEnv) {
  TEnvironment env;
  // Answers for the password variable alone; with the file search off, no other setting of the
  // machine gets in.
  env.Get = [passwordFromEnv](const char* name) -> const char* {
    return std::string(name) == "TAVREL_PASSWORD" ? passwordFromEnv : nullptr;
  };
  env.SearchFiles = false;
  return ParseOptions(args, env);
}

TOptions ParseOptions(const std::vector<std::string>& args, const TEnvironment& env) {
  TOptions o;
  std::vector<std::pair<std::string, std::string>> fromCommandLine;
  std::vector<std::string> configs;
  try {
    ParseArguments(args, o, fromCommandLine, configs);
    // Leaves before CheckCommand, so "submit --help" works without --to. An unknown argument
    // before or after it still fails, as ParseArguments has finished by then.
    if (o.Help || o.Version) return o;
    CheckCommand(o);
    if (configs.empty()) {
      const std::string found = FindConfig(env, o.ConfigSource);
      if (!found.empty()) configs.push_back(found);
    } else {
      o.ConfigSource = "--config";
    }
    o.ConfigPaths = configs;

    // Files first, then the environment, then --set, each overriding what came before.
    for (const auto& path : configs) LoadParamFile(path, o);
    for (const char* name : {"IP", "PORT", "USER"}) {
      const std::string key = std::string("TAVREL_") + name;
      const char* v = env.Get(key.c_str());
      // A variable that is set but empty counts as absent and does not blank a value from a file.
      if (v == nullptr || *v == '\0') continue;
      try {
        // The returned warning can be dropped: all three names have a row in kParams.
        CheckParam(name, v);
      } catch (const Exception& e) {
        throw Exception(key + ": " + e.Message());
      }
      o.Params.SetValue(name, v);
    }
    if (const char* password = env.Get("TAVREL_PASSWORD"); password != nullptr && *password != '\0')
      o.Params.SetValue("PASSWORD", password);
    for (const auto& [name, v] : fromCommandLine) o.Params.SetValue(name, v);
  } catch (const EUsageError&) {
    // Passed on as it is, so that the handler below does not wrap it a second time.
    throw;
  } catch (const Exception& e) {
    // o is declared outside the try block so that the command is still known here.
    throw EUsageError(e.Message(), o.Command);
  }
  return o;
}

namespace {

void CheckCommand(TOptions& o) {
  if (o.Command == TCommand::None) throw Exception("no command given");
  // Stands before the number check, so a missing --to gets its own message.
  if (o.Command == TCommand::Submit && o.To.empty()) throw Exception("submit needs --to");
  // Everything a submission takes is checked here, before any connection: a mistake costs no login
  // and is reported as one (status 2), never as a refusal by the SMSC.
  if (o.Command == TCommand::Submit && !IsPhoneNumber(o.To))
    throw Exception("--to \"" + o.To + "\" is not a number: + (international) or # and 1 to 20 digits, "
                    "no spaces, such as +4915123456789");
  if (o.Command == TCommand::Submit || o.Command == TCommand::SubmitFile) {
    // ByteOption lets through up to 255, but the three flags add up to 7 at most; 5 asks for
    // delivered and buffered.
    if (o.NT > 7)
      throw Exception("--nt takes 0 to 7, the notifications asked for added up: 1 delivered, 2 not "
                      "delivered, 4 buffered");
    if (!o.From.empty()) {
      try {
        // Called for its exception alone; the result is dropped.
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
  if (o.RateStart > 0 && !o.RateAuto) throw Exception("--rate-start goes with --rate auto");
  // Compares with a fresh TOptions, so naming the default address without a port passes.
  if (o.MetricsListen != TOptions().MetricsListen && o.MetricsPort == 0)
    throw Exception("--metrics-listen goes with --metrics-port");
  // The path may come from the word after report or from --results, as both fill ResultsPath.
  if (o.Command == TCommand::Report && o.ResultsPath.empty())
    throw Exception("report needs the results file of a submit-file run");
  // A text that cannot go out is refused before anything is sent: as it stands (raw) one message holds
  // 160 characters; encoded, it may take up to --max-parts parts.
  if (o.Command == TCommand::Submit && !o.Binary && o.RawText && o.Message.size() > 160)
    throw Exception("the text is " + std::to_string(o.Message.size()) + " characters long; one message holds at most 160");
  if (o.Command == TCommand::Submit && !o.Binary && !o.RawText) {
    try {
      // A trial run with the same text settings that MessageSettingsOf hands on; just the error
      // matters.
      EncodeSubmitText(o.Message, o.Text);
    } catch (const ETextError& e) {
      throw Exception(e.what());
    }
  }
  // Two hex digits make one octet, so 280 characters are the 140 octets allowed, and 282 are
  // reported as 141.
  if (o.Command == TCommand::Submit && o.Binary && o.Message.size() > 280)
    throw Exception("the data is " + std::to_string(o.Message.size() / 2) + " octets long; one message holds at most 140");

}

} // namespace

} // namespace tavrel::cli
