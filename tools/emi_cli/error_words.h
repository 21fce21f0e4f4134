// The command-line client's errors in plain words: what happened, to which SMSC, during what, with
// the engine's own text kept beside the explanation.
#pragma once

#include <exception>
#include <string>

namespace tavrel::cli {

struct TErrorContext {
  std::string Address;    // the SMSC's address and port as configured
  int Port = 0;
  std::string Operation;  // "connection", "login", "keepalive", "submission", ...
  bool Connecting = false;  // the failure came while the session was opening
  int Attempts = 1;       // how often the engine writes the operation before it gives up
  double Seconds = 0;     // how long the operation ran before it failed
};

// One line, without "error: " in front.
std::string ExplainError(const std::exception& Error, const TErrorContext& Context);

} // namespace tavrel::cli
