// tavrel-fault-matrix: drives the engine (through the session keeper the control and the command-line
// client use) against the SMSC simulator's faults, one table row per fault, and judges each row:
// nothing acknowledged lost or handed twice, no submission written again after it was accepted, memory
// bounded, no host call blocked, plus what the row itself expects.
//
//   tavrel-fault-matrix [--short] [--only NAME[,NAME...]] [--part K/N] [--known NAME[,NAME...]] [--verbose]
//                       [--list]
//
// --short runs a small form of every row (the CI test); --part K/N runs every Nth row from the Kth on
// (so that N processes share the rows; the rows mostly wait); --known names rows that are known to fail:
// they print KNOWN and do not fail the run. Exit status: 0 when every other row passes, 1 otherwise.
#include <cstdio>
#include <cstring>
#include <exception>
#include <set>
#include <sstream>
#include <string>

#include "tests/fault_matrix/fault_cases.h"

using namespace tavrel::matrix;

namespace {

std::set<std::string> SplitNames(const char* List) {
  std::set<std::string> Names;
  std::stringstream In(List);
  std::string Name;
  while (std::getline(In, Name, ','))
    if (!Name.empty()) Names.insert(Name);
  return Names;
}

int Usage() {
  std::fprintf(stderr,
               "usage: tavrel-fault-matrix [--short] [--only NAMES] [--part K/N] [--known NAMES] [--verbose] [--list]\n");
  return 2;
}

void PrintHeader() {
  std::printf("%-24s %5s %5s %5s %5s %5s | %5s %5s %5s %5s | %6s %5s  %-6s %s\n", "fault", "sent", "acked", "host",
              "twice", "lost", "51out", "51in", "51ok", "again", "MiB", "s", "result", "what the host saw");
  std::fflush(stdout);
}

void PrintRow(const std::string& Name, const TRowResult& R, const char* Verdict) {
  std::printf("%-24s %5ld %5ld %5ld %5ld %5ld | %5ld %5ld %5ld %5ld | %6.1f %5.1f  %-6s %s\n", Name.c_str(),
              R.DeliveriesSent, R.Acknowledged, R.Handed, R.HandedTwice, R.Lost, R.SubmitsWritten,
              R.SubmitsReceived, R.SubmitsAccepted, R.NeedlessRepeats, R.PeakGrowthKiB / 1024.0, R.Seconds, Verdict,
              R.HostSaw.c_str());
  for (const auto& F : R.Failures) std::printf("%-24s   ! %s\n", "", F.c_str());
  std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
  TRowOptions Options;
  std::set<std::string> Only, Known;
  bool List = false;
  int Part = 1, Parts = 1;
  for (int I = 1; I < argc; ++I) {
    if (!std::strcmp(argv[I], "--short")) Options.Short = true;
    else if (!std::strcmp(argv[I], "--verbose")) Options.Verbose = true;
    else if (!std::strcmp(argv[I], "--list")) List = true;
    else if (!std::strcmp(argv[I], "--only") && I + 1 < argc) Only = SplitNames(argv[++I]);
    else if (!std::strcmp(argv[I], "--known") && I + 1 < argc) Known = SplitNames(argv[++I]);
    else if (!std::strcmp(argv[I], "--part") && I + 1 < argc) {
      if (std::sscanf(argv[++I], "%d/%d", &Part, &Parts) != 2 || Parts < 1 || Part < 1 || Part > Parts) return Usage();
    }
    else return Usage();
  }
  if (Options.Short) Options.HostBoundMs = 20000;

  for (const auto& Name : Only) {
    bool Found = false;
    for (const auto& C : FaultCases()) Found = Found || C.Name == Name;
    if (!Found) {
      std::fprintf(stderr, "no such fault: %s\n", Name.c_str());
      return 2;
    }
  }
  if (List) {
    for (const auto& C : FaultCases()) std::printf("%-24s %s\n", C.Name.c_str(), C.Fault.c_str());
    return 0;
  }

  std::printf("columns: deliveries sent by the SMSC / acknowledged by the host's engine / handed to the host /\n"
              "handed more often than sent / acknowledged but never handed | submissions written by the engine /\n"
              "received by the SMSC / accepted by it / written again after being accepted | peak memory growth,\n"
              "seconds the row took\n\n");
  PrintHeader();
  int Failed = 0, KnownFailed = 0, Passed = 0;
  int Index = 0;
  for (const auto& C : FaultCases()) {
    if (Index++ % Parts != Part - 1) continue;
    if (!Only.empty() && !Only.count(C.Name)) continue;
    TRowResult R;
    {
      TMatrixRun Run(C.Fault, Options, C.Timing);
      try {
        C.Play(Run);
      } catch (const std::exception& E) {
        Run.Expect(false, std::string("the row stopped: ") + E.what());
      }
      R = Run.Finish();
    }
    const bool IsKnown = Known.count(C.Name) != 0;
    if (R.Pass()) {
      ++Passed;
      PrintRow(C.Name, R, IsKnown ? "PASS*" : "PASS");
    } else if (IsKnown) {
      ++KnownFailed;
      PrintRow(C.Name, R, "KNOWN");
    } else {
      ++Failed;
      PrintRow(C.Name, R, "FAIL");
    }
  }
  std::printf("\n%d passed, %d failed, %d known failures%s\n", Passed, Failed, KnownFailed,
              Known.empty() ? "" : " (PASS*: listed as known but passes)");
  return Failed == 0 ? 0 : 1;
}
