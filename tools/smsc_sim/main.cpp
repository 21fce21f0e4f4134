// smsc-sim: an SMS centre on loopback for trying an EMI/UCP application. Prints "listening on
// <address>:<port>" (and a warning on stderr when that address is reachable from the network), then
// logs every frame with time and direction; runs a scenario file, then the commands typed on its
// input (see sim_script.h), and keeps serving until "quit" or until it is ended (Ctrl-C).
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "platform/exceptions.h"
#include "platform/secret_file.h"
#include "platform/socket.h"
#include "platform/string_list.h"
#include "platform/sync.h"
#include "platform/tls.h"
#include "tools/smsc_sim/sim_address.h"
#include "tools/smsc_sim/sim_script.h"
#include "tools/smsc_sim/smsc_simulator.h"

using namespace tavrel;

#ifndef TAVREL_VERSION
#define TAVREL_VERSION "0.0.0"
#endif

namespace {

// Goes to stdout for --help and to stderr after an option error. The defaults in brackets are
// plain text, not taken from TSimConfig, so a changed default has to be changed here by hand too.
const char* const Usage =
    "usage: smsc-sim [options]\n"
    "  --address A             address to listen on (127.0.0.1: this machine only)\n"
    "  --port N                port to listen on; 0 picks a free one (0)\n"
    "  --user NAME             a login the simulator accepts (repeatable); its password is the first\n"
    "                          line of --password-file, or the environment variable SMSC_SIM_PASSWORD\n"
    "  --password-file FILE    password for the --user logins\n"
    "  --users-file FILE       further logins, one NAME=PASSWORD a line\n"
    "  --no-login-required     answer clients that have not logged in (else: NAK 07 to everything\n"
    "                          but a login until a login is accepted)\n"
    "  --notify-status N       Dst of delivery notifications: 0 delivered, 1 buffered, 2 failed (0)\n"
    "  --notify-reason N       Rsn of delivery notifications (0)\n"
    "  --notify-delay MS       time from a submit's answer to its notification (50)\n"
    "  --resend-timeout MS     resend an unacknowledged 52 or 53 after this time (10000)\n"
    "  --max-resends N         resends before giving up (3)\n"
    "  --keepalive-interval MS send the SMSC keepalive 52 this often (0: never)\n"
    "  --keepalive-adc A  --keepalive-oadc A  --keepalive-text T   fields of that keepalive\n"
    "  --idle-timeout MS       disconnect a client that writes nothing for this long (0: never)\n"
    "  --account-rate N        accept at most N submissions per second per account (login, or the\n"
    "                          client's address without one), over all its sessions; the excess\n"
    "                          gets NAK 04 (0: no limit)\n"
    "  --account-window N      at most N unanswered submissions per session; the excess gets NAK 04\n"
    "                          or no answer (0: no limit)\n"
    "  --account-window-excess nak|silent   what the excess over the window gets (nak)\n"
    "  --account-sessions N    at most N sessions logged in per user; one more login gets NAK 04\n"
    "                          and is closed (0: no limit)\n"
    "  --answer-delay MS       every answer leaves MS after its request, in order (0)\n"
    "  --script FILE           run the scenario commands in FILE first\n"
    "  --quiet                 no line per frame: a line with the counts each second\n"
    "  --record-limit N        frames kept for the wait commands (10000)\n"
    "  --tls-cert FILE --tls-key FILE   serve TLS with this certificate (chain after it) and key, PEM\n"
    "  --tls-client-ca FILE    require a client certificate issued by a CA in FILE (PEM)\n"
    "  --tls-max-version V     offer TLS up to V: 1.0, 1.1, 1.2 or 1.3 (1.3), to play an old SMSC\n"
    "  --help, --version       this text; the version\n"
    "Commands (scenario lines and input lines): wait-connect, wait-login, wait <OT>, wait-ack <OT>,\n"
    "deliver <AdC> <OAdC> <text>, deliver-bin <AdC> <OAdC> <hex>,\n"
    "deliver-text <AdC> <sender> <auto|gsm|ucs2|latin1|binary>[,ref16][,reverse] <UTF-8 text>, keepalive, raw <bytes>,\n"
    "nak <recipient> <code|off>, throttle <n|off> [code], drop <recipient> <count>, reverse on|off,\n"
    "silent on|off, delay <ms>, split <n>, corrupt checksum|length|junk,\n"
    "account-rate <n|off>, account-window <n|off> [nak|silent], account-sessions <n|off>, answer-delay <ms>,\n"
    "notify <status> [reason], notify-always on|off, abort, clear, sleep <ms>, connections, quit.\n";

std::mutex OutLock;  // stdout is written by the simulator's threads and the command thread

// Handed to the simulator as OnLog and to TSimScript, so several threads may call it; the lock
// keeps each line whole and endl flushes it at once. OutLock is not recursive: code that holds it
// must not call Print.
void Print(const std::string& Line) {
  std::lock_guard<std::mutex> Guard(OutLock);
  std::cout << Line << std::endl;
}

// getline removes only the '\n', and the files are opened as binary, so a CRLF file leaves a '\r'
// to take off here. Spaces stay: a password that ends in one keeps it.
void StripLineEnd(std::string& Line) {
  while (!Line.empty() && (Line.back() == '\r' || Line.back() == '\n')) Line.pop_back();
}

// Said once the options are read: a password file others can read gives the simulator's logins away.
std::vector<std::string> Warnings;

// Collects rather than prints: this runs inside ParseArgs, and main writes the list once parsing
// has succeeded. If parsing throws, only the error and the usage text appear.
void CheckSecretFile(const std::string& Path) {
  const std::string Exposure = SecretFileExposure(Path);
  if (!Exposure.empty())
    Warnings.push_back(Path + " holds passwords and " + Exposure + "; make it yours alone: chmod 600 '" + Path + "'");
}

std::string FirstLine(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw Exception("cannot read " + Path);
  CheckSecretFile(Path);
  std::string Line;
  std::getline(In, Line);
  StripLineEnd(Line);
  return Line;
}

// Appends to Users, so several --users-file options add up, and a name given twice is kept twice.
// One malformed line throws, which ends the program with status 1 instead of starting it with part
// of the logins.
void ReadUsersFile(const std::string& Path, std::vector<TSimUser>& Users) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw Exception("cannot read " + Path);
  CheckSecretFile(Path);
  std::string Line;
  while (std::getline(In, Line)) {
    StripLineEnd(Line);
    if (Line.empty() || Line[0] == '#') continue;
    // The first '=' splits the line, so a password may contain more of them: "bob=a=b" is user bob
    // with password a=b. "=x" is refused for its empty name; "bob=" passes with an empty password.
    const auto Eq = Line.find('=');
    if (Eq == std::string::npos || Eq == 0) throw Exception(Path + ": expected NAME=PASSWORD lines");
    Users.push_back({Line.substr(0, Eq), Line.substr(Eq + 1)});
  }
}

// V has no value until TryStrToInt succeeds, so the order of the two tests matters: || skips V < 0
// after a failed conversion. Zero passes, as several options use it for "no limit" or "never".
int IntArg(const std::string& Name, const std::string& Value) {
  int V;
  if (!TryStrToInt(Value, V) || V < 0) throw Exception(Name + " expects a number, not \"" + Value + "\"");
  return V;
}

// Help and Version are only flags here; main acts on them after the whole command line has been
// parsed, so a bad option next to --help still ends in an error.
struct TOptions {
  TSimConfig Config;
  std::string Script;
  bool Help = false;
  bool Version = false;
};

// The loop fills O option by option; checks that involve several options wait until it is done, as
// options may come in any order. Problems are thrown, and main turns them into a message and
// status 1.
TOptions ParseArgs(int argc, char** argv) {
  TOptions O;
  std::vector<std::string> Names;
  std::string PasswordFile;
  TSimConfig& C = O.Config;
  // The options that take a value, each with what it sets.
  using TSetter = std::function<void(const std::string& Name, const std::string& V)>;
  // Field is itself a reference, so capturing it by reference binds the setter to the caller's
  // variable, and it stays usable after Text returns. The setters point into O and other locals
  // and must not outlive this call.
  const auto Text = [](std::string& Field) -> TSetter {
    return [&Field](const std::string&, const std::string& V) { Field = V; };
  };
  const auto Number = [](int& Field) -> TSetter {
    return [&Field](const std::string& Name, const std::string& V) { Field = IntArg(Name, V); };
  };
  // IntArg has refused negative values, so the cast to unsigned cannot wrap: -1 is an error, not a
  // delay of 4294967295 ms.
  const auto Ms = [](std::uint32_t& Field) -> TSetter {
    return [&Field](const std::string& Name, const std::string& V) {
      Field = static_cast<std::uint32_t>(IntArg(Name, V));
    };
  };
  // A new option with a value takes one entry here and a line in Usage; the loop below stays as it
  // is. A repeated option overwrites its field, except --user and --users-file, which append.
  const std::map<std::string, TSetter> Valued = {
      {"--address", Text(C.Address)},
      {"--port",
       [&C](const std::string& Name, const std::string& V) {
         const int P = IntArg(Name, V);
         // Checked before the cast to 16 bits, which would turn 65536 into 0, the value that asks
         // for any free port.
         if (P > 65535) throw Exception("--port expects 0..65535");
         C.Port = static_cast<std::uint16_t>(P);
       }},
      {"--user", [&Names](const std::string&, const std::string& V) { Names.push_back(V); }},
      {"--password-file", Text(PasswordFile)},
      {"--users-file", [&C](const std::string&, const std::string& V) { ReadUsersFile(V, C.Users); }},
      {"--notify-status", Number(C.NotifyStatus)},
      {"--notify-reason", Number(C.NotifyReason)},
      {"--notify-delay", Ms(C.NotifyDelayMs)},
      {"--resend-timeout", Ms(C.ResendTimeoutMs)},
      {"--max-resends", Number(C.MaxResends)},
      {"--keepalive-interval", Ms(C.KeepAliveIntervalMs)},
      {"--idle-timeout", Ms(C.IdleTimeoutMs)},
      {"--keepalive-adc", Text(C.KeepAliveAdC)},
      {"--keepalive-oadc", Text(C.KeepAliveOAdC)},
      {"--keepalive-text", Text(C.KeepAliveText)},
      {"--account-rate", Number(C.Account.Rate)},
      {"--account-window", Number(C.Account.Window)},
      {"--account-window-excess",
       [&C](const std::string& Name, const std::string& V) {
         if (V != "nak" && V != "silent") throw Exception(Name + " expects nak or silent, not \"" + V + "\"");
         C.Account.WindowSilent = V == "silent";
       }},
      {"--account-sessions", Number(C.Account.Sessions)},
      {"--answer-delay", Ms(C.Account.AnswerDelayMs)},
      {"--script", Text(O.Script)},
      {"--tls-cert", Text(C.TlsCertFile)},
      {"--tls-key", Text(C.TlsKeyFile)},
      {"--tls-client-ca", Text(C.TlsClientCaFile)},
      {"--tls-max-version",
       [&C](const std::string&, const std::string& V) { C.TlsMaxVersion = ParseTlsVersion(V); }},
      {"--record-limit",
       [&C](const std::string& Name, const std::string& V) {
         C.RecordLimit = static_cast<std::size_t>(IntArg(Name, V));
       }},
  };
  for (int I = 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    if (Arg == "--help" || Arg == "-h") O.Help = true;
    else if (Arg == "--version") O.Version = true;
    else if (Arg == "--quiet") C.Quiet = true;
    else if (Arg == "--no-login-required") C.RequireLogin = false;
    else {
      const auto It = Valued.find(Arg);
      if (It == Valued.end()) throw Exception("unknown option " + Arg);
      if (I + 1 >= argc) throw Exception("missing value after " + Arg);
      It->second(Arg, argv[++I]);
    }
  }
  if (C.TlsCertFile.empty() != C.TlsKeyFile.empty()) throw Exception("--tls-cert and --tls-key go together");
  if (!C.TlsClientCaFile.empty() && C.TlsCertFile.empty())
    throw Exception("--tls-client-ca needs --tls-cert and --tls-key");
  if (!Names.empty()) {
    // The password never comes from the command line, where other users of the machine can read it.
    std::string Password;
    // The file wins over the environment variable, which is looked at only without
    // --password-file. All --user names get this one password.
    if (!PasswordFile.empty()) Password = FirstLine(PasswordFile);
    else if (const char* Env = std::getenv("SMSC_SIM_PASSWORD")) Password = Env;
    else throw Exception("--user needs a password: --password-file FILE or SMSC_SIM_PASSWORD");
    for (const auto& N : Names) O.Config.Users.push_back({N, Password});
  }
  return O;
}

// Runs the scenario file; false when a command failed (the program then ends with status 2).
bool RunScript(TSimScript& Script, const std::string& Path, bool& Quit) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    std::cerr << "smsc-sim: cannot read " << Path << std::endl;
    return false;
  }
  std::string Line;
  for (int N = 1; std::getline(In, Line); ++N) {
    StripLineEnd(Line);
    try {
      // quit counts as success: the remaining lines are skipped, and Quit tells main not to read
      // its input either.
      if (Script.Execute(Line) == TSimScript::TStep::Quit) {
        Quit = true;
        return true;
      }
    } catch (const std::exception& E) {
      std::cerr << "smsc-sim: " << Path << ":" << N << ": " << E.what() << std::endl;
      return false;
    }
  }
  return true;
}

} // namespace

// Exit status: 0 after quit, --help or --version, 1 for bad options or a failed start, 2 when the
// scenario could not be read or a command in it failed.
int main(int argc, char** argv) {
  TOptions Options;
  try {
    Options = ParseArgs(argc, argv);
  } catch (const std::exception& E) {
    std::cerr << "smsc-sim: " << E.what() << "\n" << Usage;
    return 1;
  }
  for (const auto& W : Warnings) std::cerr << "smsc-sim: warning: " << W << std::endl;
  if (Options.Version) {
    std::cout << "smsc-sim " << TAVREL_VERSION << std::endl;
    return 0;
  }
  if (Options.Help) {
    std::cout << Usage;
    return 0;
  }

  TSmscSimulator Sim(Options.Config);
  // Set before Start, since from then on the simulator's threads may log.
  Sim.OnLog = Print;
  try {
    Sim.Start();
  } catch (const ETlsError& E) {
    std::cerr << "smsc-sim: cannot serve TLS: " << E.what() << std::endl;
    return 1;
  } catch (const std::exception& E) {
    std::cerr << "smsc-sim: cannot listen on " << Options.Config.Address << ":" << Options.Config.Port << ": "
              << SocketErrorForUser(E.what()) << std::endl;
    return 1;
  }
  // The port comes from Sim, not from Options: with --port 0 the options still hold 0, while a
  // client needs the port that was really opened.
  Print("listening on " + Options.Config.Address + ":" + std::to_string(Sim.Port()) +
        (Options.Config.TlsCertFile.empty() ? std::string() : " (TLS)"));
  const std::string Warning = SimNetworkWarning(Options.Config.Address, Sim.Port());
  if (!Warning.empty()) {
    // The simulator is running by now and its threads may print; the lock keeps this line from
    // mixing with theirs when both streams share a terminal.
    std::lock_guard<std::mutex> Guard(OutLock);
    std::cerr << "smsc-sim: " << Warning << std::endl;
  }

  TSimScript Script(Sim, Print);
  bool Quit = false;
  if (!Options.Script.empty() && !RunScript(Script, Options.Script, Quit)) return 2;
  std::string Line;
  // With a closed or empty input the first getline fails and the body does not run. After a quit
  // in the scenario the input is not touched at all.
  while (!Quit && std::getline(std::cin, Line)) {
    StripLineEnd(Line);
    try {
      // When Execute throws, the assignment does not happen: Quit stays false, the error is
      // printed and the next line is read.
      Quit = Script.Execute(Line) == TSimScript::TStep::Quit;
    } catch (const std::exception& E) {
      Print(std::string("error: ") + E.what());
    }
  }
  if (!Quit) {
    // Input ended (or there is none): keep serving until the process is ended.
    TSimpleEvent Never;
    Never.WaitFor();
  }
  Sim.Stop();
  return 0;
}
