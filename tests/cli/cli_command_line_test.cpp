// tavrel-cli's command line as a user meets it, the program itself through pipes: each mistake is one
// line and a pointer to the help, never the whole usage; help per command, --version, --name=value
// and the short forms; the config file found where users keep it; what a session needs named before
// anything connects.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/smsc_sim/smsc_simulator.h"

namespace tavrel {
namespace {

struct TRun {
  // Stays -1 when the pipes cannot be made, and is -1 as well when a signal ended the program, so
  // it cannot be mistaken for an exit status.
  int Exit = -1;
  std::string Out, Err;
};

// Reads until end of file and then closes fd. The end comes only once every copy of the pipe's
// write end is closed, which is why RunCli closes its own copies before reading.
std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// Runs the program in Folder with only Env in its environment (PATH aside).
TRun RunCli(const std::vector<std::string>& Args, const std::vector<std::string>& Env = {},
            const std::string& Folder = ::testing::TempDir()) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  std::vector<std::string> argv = {TAVREL_CLI};
  argv.insert(argv.end(), Args.begin(), Args.end());
  // These arrays point into the strings of argv and env, so neither vector may change once its
  // pointers are taken; PATH is therefore added to env first.
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  std::vector<std::string> env = Env;
  env.push_back("PATH=/usr/bin:/bin");
  for (auto& e : env) ev.push_back(e.data());
  ev.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // The copies on standard output and standard error remain; the original descriptors would
    // otherwise leak into the program.
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    // Done before execve, so a relative TAVREL_CLI would be looked up from Folder. 126 and 127 are
    // the shell's usual statuses for a command that could not be run, which sets them apart from
    // the statuses tested here.
    if (::chdir(Folder.c_str()) != 0) ::_exit(126);
    ::execve(av[0], av.data(), ev.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  TRun r;
  // Both pipes are drained at the same time. Read one after the other, a program that filled the
  // standard error pipe would block while the test waited for standard output to end.
  std::thread errReader([&] { r.Err = ReadAll(err[0]); });
  r.Out = ReadAll(out[0]);
  errReader.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The process id in the name keeps test runs that share a temporary folder apart.
std::string MakeFolder(const std::string& name) {
  const std::string folder = ::testing::TempDir() + "tavrel_cmdline_" + std::to_string(::getpid()) + "_" + name;
  ::mkdir(folder.c_str(), 0700);
  return folder;
}

void WriteConfig(const std::string& path, const std::string& text) {
  // The temporary stream is closed at the end of this statement, so the text is written before the
  // mode changes.
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), 0600);
}

TEST(CliCommandLine, AMistakeIsOneLineAndWhereToLook) {
  struct TCase {
    std::vector<std::string> Args;
    std::string Err;
  };
  // Err is the whole of standard error, compared exactly. Mistakes in the arguments begin with the
  // program's name and point to a help page, the command's own once the command is known; settings
  // that are missing begin with "error:" and say where to put them.
  const TCase cases[] = {
      {{"sumbit", "--to", "1"}, "tavrel-cli: unknown command 'sumbit' (did you mean 'submit'?)\nsee 'tavrel-cli --help'\n"},
      {{"submit", "--to", "1", "--txt", "hi"},
       "tavrel-cli: unknown argument '--txt' (did you mean '--text'?)\nsee 'tavrel-cli submit --help'\n"},
      {{"submit", "--to", "+49 151 2345", "--text", "hi"},
       "tavrel-cli: --to \"+49 151 2345\" is not a number: + (international) or # and 1 to 20 digits, no spaces, "
       "such as +4915123456789\nsee 'tavrel-cli submit --help'\n"},
      {{"submit", "--to", "1"},
       "tavrel-cli: submit needs --text (or --hex); an empty message is sent only with --allow-empty\n"
       "see 'tavrel-cli submit --help'\n"},
      {{"-q=1", "test"}, "tavrel-cli: unknown argument '-q=1'\nsee 'tavrel-cli --help'\n"},
      {{"--quiet=1", "test"}, "tavrel-cli: --quiet takes no value\nsee 'tavrel-cli --help'\n"},
      {{"listen", "--seconds=x"}, "tavrel-cli: --seconds takes a non-negative number\nsee 'tavrel-cli listen --help'\n"},
      {{"test"}, "error: no PORT: name the SMSC's port in the config file (PORT=...), with TAVREL_PORT or --set PORT=...\n"},
      {{"--set=PORT=2775", "--set", "USER=4477", "test"},
       "error: no PASSWORD for USER 4477: put PASSWORD=... in the config file (chmod 600) or set TAVREL_PASSWORD\n"},
  };
  // A folder of its own without a config file, and no variables but PATH: a tavrel.ini or
  // TAVREL_PORT picked up from the machine would supply what the last two cases need to be absent.
  const std::string folder = MakeFolder("mistakes");
  for (const auto& c : cases) {
    const TRun r = RunCli(c.Args, {}, folder);
    EXPECT_EQ(r.Exit, 2) << c.Args[0];
    EXPECT_EQ(r.Err, c.Err) << c.Args[0];
    EXPECT_EQ(r.Out, "") << c.Args[0];
  }
}

TEST(CliCommandLine, HelpPerCommandAndTheVersion) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"submit", "--help"}, {"help", "submit"}, {"submit", "-h"}}) {
    const TRun r = RunCli(args);
    EXPECT_EQ(r.Exit, 0) << args[0];
    // rfind from position 0 can match only at the start, so this checks that the output begins
    // with the usage line.
    EXPECT_EQ(r.Out.rfind("usage: tavrel-cli", 0), 0u) << r.Out;
    EXPECT_NE(r.Out.find("  submit --to NUMBER"), std::string::npos) << r.Out;
    // Help for one command must not list the others, so the line for listen serves as the sign
    // that the whole usage was printed.
    EXPECT_EQ(r.Out.find("  listen [--seconds N]"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("exit status:"), std::string::npos) << r.Out;
  }
  const TRun all = RunCli({"--help"});
  EXPECT_EQ(all.Exit, 0);
  for (const char* command : {"  submit --to", "  submit-file FILE", "  test ", "  listen "})
    EXPECT_NE(all.Out.find(command), std::string::npos) << command;
  const TRun version = RunCli({"--version"});
  EXPECT_EQ(version.Exit, 0);
  EXPECT_EQ(version.Out, std::string("tavrel-cli ") + TAVREL_VERSION + "\n");
}

// The config file is found as users keep it, and the environment names the SMSC as well; -v says
// which file was read.
TEST(CliCommandLine, TheConfigIsFoundWhereUsersKeepIt) {
  TSimConfig simConfig;
  simConfig.Users.push_back({"4477", "secret"});
  simConfig.Quiet = true;
  TSmscSimulator sim(simConfig);
  sim.Start();
  // Read after Start, as the configuration names no port and the simulator's actual one is needed.
  const std::string port = std::to_string(sim.Port());

  const std::string here = MakeFolder("here");
  WriteConfig(here + "/tavrel.ini", "IP=localhost\nPORT=" + port + "\nUSER=4477\nPASSWORD=secret\n");
  TRun r = RunCli({"-v", "test"}, {}, here);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Err.find("config: tavrel.ini (found in the current folder)\n"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("sent: <STX>"), std::string::npos) << r.Err;  // -v: the trace on standard error
  EXPECT_EQ(r.Out, "connection test: ok\n");

  const std::string home = MakeFolder("home");
  ::mkdir((home + "/.config").c_str(), 0700);
  ::mkdir((home + "/.config/tavrel").c_str(), 0700);
  // Without IP and PORT on purpose: the run below succeeds only if the file's account and the
  // environment's address are combined.
  WriteConfig(home + "/.config/tavrel/tavrel.ini", "USER=4477\nPASSWORD=secret\n");
  // Holds no tavrel.ini, so the file in the home folder is not hidden by one in the current
  // folder.
  const std::string elsewhere = MakeFolder("elsewhere");
  r = RunCli({"--verbose", "test"}, {"HOME=" + home, "TAVREL_IP=127.0.0.1", "TAVREL_PORT=" + port}, elsewhere);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Err.find("config: " + home + "/.config/tavrel/tavrel.ini (found in the home folder)\n"), std::string::npos)
      << r.Err;

  const std::string named = elsewhere + "/named.ini";
  WriteConfig(named, "PORT=" + port + "\nUSER=4477\nPASSWORD=secret\n");
  // HOME still leads to a config file, but that one has no PORT and the environment gives none
  // here. Success therefore shows that TAVREL_CONFIG was used ahead of it.
  r = RunCli({"test"}, {"TAVREL_CONFIG=" + named, "HOME=" + home}, elsewhere);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Err, "");  // quiet by default
  r = RunCli({"-c", named, "-v", "test"}, {}, elsewhere);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Err.find("config: " + named + " (--config)"), std::string::npos) << r.Err;
  // The trace goes to a file this time, in the --name=value form of both options.
  r = RunCli({"--config=" + named, "--log=" + elsewhere + "/trace.log", "test"}, {}, elsewhere);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  std::ifstream log(elsewhere + "/trace.log");
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string trace((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(trace.find("sent: <STX>"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("736563726574"), std::string::npos) << trace;  // "secret" in hexadecimal
  struct stat st {};
  ASSERT_EQ(::stat((elsewhere + "/trace.log").c_str(), &st), 0);
  // 077 selects the permission bits of group and others. Mode 0600 gives 0, while 0644 would give
  // 044 and fail.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

// A file from a spreadsheet on Windows: Windows-1252, separated by semicolons, its header in words of
// its own. What the SMSC received is the truth: every text arrives as it was meant.
TEST(CliCommandLine, ASpreadsheetExportIsSentAsItWasMeant) {
  TSimConfig simConfig;
  simConfig.Users.push_back({"4477", "secret"});
  TSmscSimulator sim(simConfig);
  sim.Start();
  const std::string folder = MakeFolder("cp1252");
  WriteConfig(folder + "/tavrel.ini", "PORT=" + std::to_string(sim.Port()) + "\nUSER=4477\nPASSWORD=secret\n");
  // In Windows-1252 the bytes E9, 80, 84 and 93 are é, €, „ and “. The second message is quoted
  // because it contains the delimiter itself, and it must stay one field.
  std::ofstream(folder + "/in.csv", std::ios::binary)
      << "Phone;Message\r\n+4915100000001;Caf\xE9 \x80 3\r\n+4915100000002;\"a;b \x84quoted\x93\"\r\n";
  const TRun r = RunCli({"submit-file", "in.csv", "--input-encoding", "cp1252", "--delimiter", ";", "--results",
                         "results.csv"},
                        {}, folder);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  const auto texts = sim.SubmitTexts();
  // Three lines went in and two texts came out: the header is not sent as a message.
  ASSERT_EQ(texts.size(), 2u) << r.Err;
  // The expected texts are UTF-8, so the match shows that the bytes were converted and not passed
  // through.
  EXPECT_EQ(texts[0].Text, "Café € 3");
  EXPECT_EQ(texts[1].Text, "a;b „quoted“");
}

// The shell completion offers what the program takes: every option it completes is one the program
// knows (an unknown one would be refused), and the commands come first.
TEST(CliCommandLine, TheBashCompletionOffersWhatTheProgramTakes) {
  // Calls the completion function as bash would: words is the command line as shell array text,
  // index the position of the word being completed, counted from 0 with the program's name. The
  // offers come back on one line, separated by spaces.
  const auto complete = [](const std::string& words, int index) {
    const std::string script = std::string("source '") + TAVREL_COMPLETION + "'; COMP_WORDS=(" + words +
                               "); COMP_CWORD=" + std::to_string(index) + "; _tavrel_cli; echo \"${COMPREPLY[*]}\"";
    std::string out;
    // The quoted EOS delimiter stops the outer shell from expanding the script, so ${COMPREPLY[*]}
    // is left for the bash that runs it.
    if (FILE* p = ::popen(("bash -c \"$(cat <<'EOS'\n" + script + "\nEOS\n)\"").c_str(), "r")) {
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  };
  // Completing an empty first word should offer the commands, so an empty answer is taken to mean
  // that bash could not be run.
  if (complete("tavrel-cli ''", 1).empty()) GTEST_SKIP() << "no bash";
  EXPECT_EQ(complete("tavrel-cli sub", 1), "submit submit-file\n");
  EXPECT_EQ(complete("tavrel-cli listen --r", 2), "--raw\n");
  const std::string help = RunCli({"--help"}).Out;
  for (const char* command : {"submit", "submit-file", "listen"}) {
    std::string offered = complete(std::string("tavrel-cli ") + command + " --", 2);
    std::size_t at = 0;
    // Cuts the line at spaces and at the newline echo adds, which also ends the last option. For
    // "--to --text\n" the pieces are "--to" and "--text".
    for (std::size_t end; (end = offered.find_first_of(" \n", at)) != std::string::npos; at = end + 1) {
      const std::string option = offered.substr(at, end - at);
      if (option.empty()) continue;
      EXPECT_NE(help.find(option), std::string::npos) << command << ": " << option << " is not in the help";
    }
  }
}

} // namespace
} // namespace tavrel
