/*
 * Holds the program's help as fixed text and joins it on request. One table has a row per command
 * with its enum value, its typed name and its description; the usage prints every row in table
 * order, while the help of one command and its name are found by a search through the same table.
 * The parts before and after the commands are two separate constants, shared by the full usage and
 * the single-command help so that both say the same. Nothing here changes at run time, and the
 * functions can be called in any order.
 */
#include "tools/emi_cli/help_text.h"

#ifndef TAVREL_VERSION
// Used when the build defines no version. A build that does must define it as a quoted string,
// because VersionText appends it to a std::string as text.
#define TAVREL_VERSION "0.0.0"
#endif

namespace tavrel::cli {

namespace {

// A row holds plain pointers to string literals, so it owns nothing and its texts last as long as
// the program.
struct TCommandText {
  TCommand Command;
  const char* Name;
  const char* Text;  // synopsis and description, each line indented as in the usage
};

// A new command needs one row here to appear in the usage, in its own help and in CommandName.
// Adjacent literals are joined with nothing between them, so each printed line must carry its own
// \n. The comma after the name matters too: without it the name and the description would join
// into one string and Text would be null, which the functions below would then append. Backslashes
// meant to be seen are doubled: \\x1B in the listen row prints as \x1B, where a single one would
// put a real escape character into the help. Limits and defaults quoted in the rows (10
// operations, 6 parts, 30 seconds) are plain characters tied to no constant, so a changed default
// must be edited here as well.
const TCommandText kCommandTexts[] = {
    {TCommand::Submit, "submit",
     "  submit --to NUMBER [--from NUMBER] (--text TEXT | --hex HEX) [--allow-empty]\n"
     "         [--nt N] [--pid N] [--mcls N] [--rpi N] [--validity HOURS] [--wait SECONDS]\n"
     "         [--encoding auto|gsm|ucs2|latin1|binary|raw] [--max-parts N] [--ref16]\n"
     "                       submit one short message and print the SMSC's time stamp (one per part);\n"
     "                       TEXT is UTF-8, sent in the GSM alphabet or else UCS2 and split into up to\n"
     "                       6 parts; --to takes + (international) or # and 1 to 20 digits; --from a\n"
     "                       number of up to 16 digits, +international or a name of up to 11 GSM\n"
     "                       characters; an empty text is sent only with --allow-empty. Everything is\n"
     "                       checked before connecting. --nt N asks for notifications (1 delivered,\n"
     "                       2 not delivered, 4 buffered, added up) and waits up to --wait seconds\n"
     "                       (30) for the final one: status 0 only when the message was delivered\n"},
    {TCommand::SubmitFile, "submit-file",
     "  submit-file FILE|- [--results FILE] [--check] [--resume [--resend-unknown]]\n"
     "         [--summary-json FILE] [--metrics FILE] [--metrics-port N [--metrics-listen ADDR]]\n"
     "         [--window N] [--rate N|auto [--rate-start N]] [--from NUMBER] [--nt N]\n"
     "         [--wait SECONDS] [--pid N] [--mcls N] [--rpi N] [--validity HOURS] [--encoding ...]\n"
     "         [--max-parts N] [--ref16] [--input-encoding utf-8|latin1|cp1252|utf-16] [--delimiter C]\n"
     "                       submit every message of a CSV file (- : standard input): \"recipient,text\"\n"
     "                       lines, or columns named by a header (recipient, text, sender); up to N\n"
     "                       operations at a time (window 1 to 100, 10 by default). A long text is\n"
     "                       split into up to --max-parts parts (6), each its own operation; a line\n"
     "                       needing more is skipped and named. A record holds at most 8 KiB\n"
     "                       (8192 octets); a longer one is skipped as bad input. The input is UTF-8\n"
     "                       unless --input-encoding says otherwise (a UTF-16 byte order mark is\n"
     "                       seen by itself); --delimiter ';' (or tab) for other separators. The\n"
     "                       results file is a journal: every result is written as soon as it is\n"
     "                       known, one line per message whatever its parts (which parts failed,\n"
     "                       and why).\n"
     "                       --check    read and validate every line, connect to nothing; prints\n"
     "                                  each message's encoding and parts\n"
     "                       --resume   continue a run that ended early: send only what has no\n"
     "                                  result in the results file (same input, same file); an\n"
     "                                  accepted part is never sent again\n"
     "                       --resend-unknown  also send what may or may not have reached the SMSC,\n"
     "                                  a message that was partly accepted among them (all of\n"
     "                                  its parts again)\n"
     "                       --rate N   at most N submissions per second (0: no limit, the default)\n"
     "                       --rate auto  learn the account's limit: start at --rate-start N (10)\n"
     "                                  per second, climb while the SMSC accepts, slow down on each\n"
     "                                  throttling refusal (NAK 04) and settle just under the limit;\n"
     "                                  the summary says the rate it settled at. The run stops for\n"
     "                                  throttling only when the SMSC keeps refusing at 1 per second\n"
     "                       --nt N     ask for notifications and wait --wait seconds (30) for them\n"
     "                       --summary-json FILE  write the summary as JSON at the end (also after a\n"
     "                                  stop): counts by result, lines left, seconds, the stop's\n"
     "                                  reason (null when the run ended by itself), exit status\n"
     "                       --metrics FILE  Prometheus text for node_exporter's textfile collector,\n"
     "                                  replaced whole every second and at the end: counts read,\n"
     "                                  written, accepted, refused by code, throttling, notifications,\n"
     "                                  window in use, rate, round trips (tavrel_* metrics)\n"
     "                       --metrics-port N  the same over HTTP, GET /metrics on 127.0.0.1:N\n"
     "                                  (--metrics-listen ADDR, e.g. 0.0.0.0), while the run lasts\n"
     "                       On a terminal the progress shows the rate of the last seconds, the time\n"
     "                       left and the accepted and refused counts. The summary counts the whole\n"
     "                       campaign after --resume (and this run's share). Ctrl-C stops sending,\n"
     "                       waits for the answers in flight, closes the file and names the lines\n"
     "                       left and the command that resumes (exit status 1); a second Ctrl-C\n"
     "                       ends at once (exit status 130).\n"},
    {TCommand::Report, "report",
     "  report RESULTS [--format text|csv|json]\n"
     "                       print the final state of each input line that a submit-file results file\n"
     "                       names (line, recipient, state, detail), a line sent again or resumed\n"
     "                       once, and the counts; connects to nothing. Status 2 when the file cannot\n"
     "                       be read\n"},
    {TCommand::Test, "test", "  test                 open a session and test it with a keepalive\n"},
    {TCommand::Listen, "listen",
     "  listen [--seconds N] [--raw]\n"
     "                       print every delivered message and notification (0: until killed);\n"
     "                       control characters and escape sequences in what arrives are shown as\n"
     "                       escapes (\\x1B, \\n, \\u202E, \\\\), unless --raw asks for the text as it came\n"},
};

// Printed first by both UsageText and CommandHelp, so only what holds for every command belongs
// here. It ends with a newline, and the callers add one more to get the blank line after it.
const char* const kHead =
    "usage: tavrel-cli [-c|--config FILE] [--set NAME=VALUE]... [-v|--verbose] [--log FILE]\n"
    "                  [-q|--quiet] [--strict] COMMAND [options]\n"
    "       tavrel-cli COMMAND --help | help COMMAND | --help | --version\n"
    "  Options take their value as --name VALUE or --name=VALUE.\n"
    "  -v shows the frame trace on standard error, --log FILE writes it to FILE (the password masked);\n"
    "  by default only results and errors are printed (-q is the default, kept for scripts).\n";

// Closes both the full usage and the help of one command, which is why the parameters and exit
// statuses stand here and not in a row. Some facts are also told in the submit-file row, such as
// status 1 after the first Ctrl-C and 130 after the second, so a change to one text must be
// carried to the other. The last line ends with a newline, so the help can be printed as it is.
const char* const kCommon =
    "parameters (NAME=VALUE, from the config file and --set): IP, PORT, USER, SMSC_ADC,\n"
    "  SMT_INT_PREFIX, SMT_KEEPALIVE_CMD, REC_TIMEOUT, REPEAT_COUNT, REPEAT_TIMEOUT, ETX_TIMEOUT, ...\n"
    "  IP and ALT_IP take a host name, an IPv4 or an IPv6 address ([::1]).\n"
    "  ALT_IP, ALT_PORT: a second SMSC address, tried when the first cannot be connected to.\n"
    "  The config file is the first of: --config FILE, $TAVREL_CONFIG, ./tavrel.ini,\n"
    "  ~/.config/tavrel/tavrel.ini (-v says which). TAVREL_IP, TAVREL_PORT and TAVREL_USER set\n"
    "  IP, PORT and USER over the file; --set over both.\n"
    "  submit-file keeps its session: a keepalive after SMT_KEEPALIVE_INTERVAL s (300) without\n"
    "  traffic; a lost link is opened again (at once, then after pauses growing up to\n"
    "  RECONNECT_TIMEOUT s, 60; 0: never); a new session the SMSC ends within a minute of its login\n"
    "  counts as a failed open, and after 10 failed opens in a row the run ends (status 3).\n"
    "  Messages written on a lost link end \"unknown\" and are not sent again by themselves.\n"
    "  TLS=1 speaks EMI over TLS, the SMSC's certificate checked (chain, dates, host name, TLS 1.2+):\n"
    "  TLS_CA_FILE (PEM roots; default the system's), TLS_SERVER_NAME (default the host in IP),\n"
    "  TLS_CLIENT_CERT, TLS_CLIENT_KEY (PEM), TLS_MIN_VERSION (1.2), TLS_VERIFY=0 (tests only).\n"
    "  submit-file stops when the SMSC keeps refusing for throttling (status 3; --resume sends the\n"
    "  lines not sent).\n"
    "  PASSWORD is read from the config file or the TAVREL_PASSWORD environment variable only;\n"
    "  a config file holding it that other users can read draws a warning (--strict: an error).\n"
    "\n"
    "exit status: 0 everything accepted (and delivered, where notifications were asked);\n"
    "  1 something refused, unknown, not sent or not delivered, or submit-file stopped by Ctrl-C\n"
    "  before its end; 2 usage, parameter, input or results file error; 3 cannot connect to the\n"
    "  SMSC or log in, the session was lost for good, or the SMSC kept refusing for throttling;\n"
    "  130 stopped by a second Ctrl-C.\n";

} // namespace

// The order is head, blank line, "commands:", the rows, blank line, common part. The rows follow
// each other without a gap, since each Text ends with its own newline and none is added in the
// loop. kHead is wrapped in std::string because a pointer and a literal cannot be added with +.
std::string UsageText() {
  std::string text = std::string(kHead) + "\ncommands:\n";
  for (const auto& c : kCommandTexts) text += c.Text;
  return text + "\n" + kCommon;
}

// Same frame as the full usage, but with a single row and without the "commands:" heading. The
// first matching row is returned, so a second row for the same command would show up in the usage
// and not here.
std::string CommandHelp(TCommand Command) {
  for (const auto& c : kCommandTexts)
    if (c.Command == Command) return std::string(kHead) + "\n" + c.Text + "\n" + kCommon;
  // A value without a row, such as None, gets the whole usage, so the caller has something to
  // print for whatever value it passes.
  return UsageText();
}

// Unlike the help texts this has no newline at its end; a caller that prints it as a line adds
// one. The std::string around the first literal is needed, since two literals cannot be added with
// +.
std::string VersionText() { return std::string("tavrel-cli ") + TAVREL_VERSION; }

// The pointer returned leads to a literal in the table or to the empty one below, so it stays
// valid for the whole run and must not be freed.
const char* CommandName(TCommand Command) {
  for (const auto& c : kCommandTexts)
    if (c.Command == Command) return c.Name;
  // An empty string and not a null pointer, so the result can be put into a std::string or a
  // message without a check.
  return "";
}

} // namespace tavrel::cli
