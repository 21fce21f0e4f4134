// Fuzz target: the simulator's scenario commands (TSimScript::Execute), run against a simulator on
// loopback with one client connected that reads and drops whatever it is sent (the simulator, its
// client and their threads are started once per process). The input is a scenario, one command a
// line; each run starts with the simulator's faults cleared and a client connected.
//
// An input must run in a moment, so a few commands are changed before they run: the times of the
// waits and of "sleep" share a budget of a few milliseconds (a wait with no time gets what is left),
// "split" writes frames whole (its pieces leave 20 ms apart), only the first few "corrupt" commands
// are kept (junk leaves 20 ms before its frame) and "abort" is left out (the simulator takes up to
// 100 ms to close a connection).
//
// What must hold: nothing but tavrel::Exception escapes Execute, and no sanitizer report.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/exceptions.h"
#include "platform/socket.h"
#include "platform/string_list.h"
#include "tools/smsc_sim/sim_script.h"
#include "tools/smsc_sim/smsc_simulator.h"

using namespace tavrel;

namespace {

constexpr int kWaitBudgetMs = 2;
constexpr int kMaxCorrupt = 3;

// Never destroyed: the fuzzer ends the process with exit(), while the client's thread still runs.
TSmscSimulator& Simulator() {
  static TSmscSimulator* sim = [] {
    TSimConfig config;
    config.Users = {{"4477", "secret"}};
    config.ResendTimeoutMs = 20;  // operations the client never acknowledges are given up at once
    config.MaxResends = 0;
    config.RecordLimit = 64;
    config.Quiet = true;
    auto* s = new TSmscSimulator(config);
    s->Start();
    // The client: reads and drops everything, and connects again when the simulator closes it.
    std::thread([port = s->Port()] {
      std::unique_ptr<TSocketStream> stream;
      char buffer[65536];
      for (;;) {
        if (!stream) {
          try {
            stream = TSocketStream::Connect("127.0.0.1", port);
          } catch (const Exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          continue;
        }
        if (stream->Receive(buffer, sizeof buffer, 50) < 0) stream.reset();
      }
    }).detach();
    return s;
  }();
  return *sim;
}

struct TToken {
  std::size_t Begin, End;
};

// Split as the script splits a line: at blanks and tabs.
std::vector<TToken> Tokens(const std::string& line) {
  std::vector<TToken> out;
  for (std::size_t i = 0; i < line.size();) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    const std::size_t begin = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    out.push_back({begin, i});
  }
  return out;
}

// The line with no wait longer than Budget allows (and the budget spent), frames written whole;
// empty to leave the line out.
std::string Tamed(const std::string& line, int& budget, int& corrupt) {
  const std::vector<TToken> t = Tokens(line);
  if (t.empty()) return line;
  const std::string cmd = line.substr(t[0].Begin, t[0].End - t[0].Begin);
  std::size_t at;  // the token holding the time or the count
  if (cmd == "wait-connect" || cmd == "wait-login" || cmd == "sleep" || cmd == "split") at = 1;
  else if (cmd == "wait" || cmd == "wait-ack") at = 2;
  else if (cmd == "corrupt") return ++corrupt > kMaxCorrupt ? std::string() : line;
  else if (cmd == "abort") return std::string();
  else return line;
  const bool isWait = cmd != "split";
  if (at >= t.size()) {
    // Without a time a wait takes 30 s: it gets what is left of the budget instead. (Without their
    // argument, sleep, split and a wait without its OT fail at once.)
    if (!isWait || cmd == "sleep" || t.size() < at) return line;
    const int ms = budget;
    budget = 0;
    return line + " " + std::to_string(ms);
  }
  int value;
  if (!TryStrToInt(line.substr(t[at].Begin, t[at].End - t[at].Begin), value) || value < 0) return line;
  const int allowed = isWait ? budget : 1;
  if (value <= allowed) {
    if (isWait) budget -= value;
    return line;
  }
  if (isWait) budget = 0;
  return line.substr(0, t[at].Begin) + std::to_string(allowed) + line.substr(t[at].End);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TSmscSimulator& sim = Simulator();
  sim.ClearFaults();
  sim.WaitForConnections(1, 1000);

  TSimScript script(sim, [](const std::string&) {});
  const std::string input(reinterpret_cast<const char*>(data), size);
  int budget = kWaitBudgetMs, corrupt = 0;
  for (std::size_t at = 0; at <= input.size();) {
    std::size_t end = input.find('\n', at);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    line = Tamed(line, budget, corrupt);
    if (line.empty()) continue;
    try {
      if (script.Execute(line) == TSimScript::TStep::Quit) break;
    } catch (const Exception&) {
      // a scenario's mistake, or a wait that ran out: the program reports it and reads on
    }
  }
  return 0;
}
