// The real tavrel-cli as a user runs it, for the tests that start it: a child process with its
// standard error to /dev/null (and standard input from a descriptor of the test's, when given), and
// the results file it leaves, read back. POSIX only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "tools/emi_cli/csv_input.h"

namespace tavrel::test {

inline int EnvInt(const char* Name, int Default) {
  const char* v = std::getenv(Name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : Default;
}

// StdIn: the descriptor the client reads as its standard input (-1: this process's).
inline pid_t StartClient(const std::vector<std::string>& Args, int StdIn = -1) {
  std::vector<char*> argv;
  for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (StdIn >= 0) ::dup2(StdIn, STDIN_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  EXPECT_GT(pid, 0);
  return pid;
}

// The last result of each input line in a results file ("sent" when nothing came after it).
inline std::map<long, std::string> FinalStates(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  cli::TCsvReader csv(in);
  std::vector<std::string> f;
  long line;
  std::string reason;
  std::map<long, std::string> states;
  while (csv.Next(f, line, reason) != cli::TCsvReader::TRecord::End) {
    if (f.size() != 5 || f[0] == "line") continue;
    const long number = std::atol(f[0].c_str());
    if (number > 0) states[number] = f[2];
  }
  return states;
}

} // namespace tavrel::test
