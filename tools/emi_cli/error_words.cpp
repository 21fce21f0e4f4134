/*
 * Turns a caught exception, together with the circumstances of the failed operation, into one line
 * for the user. ExplainError picks the wording by the exception's dynamic type: engine errors
 * first, then socket errors, then whatever remains. For socket errors SocketReason pulls out the
 * system's own words, and the longer transport text follows in brackets.
 */
#include "tools/emi_cli/error_words.h"

#include <cstdio>

#include "emi/emi_error.h"
#include "platform/exceptions.h"
#include "platform/socket.h"
#include "platform/string_table.h"

namespace tavrel::cli {

namespace {

std::string Where(const TErrorContext& C) { return C.Address + ":" + std::to_string(C.Port); }

std::string Seconds(double S) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", S);
  return text;
}

// The system's reason inside the transport's "...: <reason> (<code>), on API '<api>'"; the whole
// text when it has another form.
std::string SocketReason(const std::string& Message) {
  // For "x: Connection refused (111), on API 'connect'" the cut runs from after the first ": " to
  // the last ", on API", and dropping the last " (" onwards leaves "Connection refused".
  const auto colon = Message.find(": ");
  const auto api = Message.rfind(", on API");
  if (colon == std::string::npos || api == std::string::npos || api <= colon) return Message;
  std::string reason = Message.substr(colon + 2, api - colon - 2);
  const auto code = reason.rfind(" (");
  if (code != std::string::npos) reason.resize(code);
  return reason;
}

} // namespace

std::string ExplainError(const std::exception& Error, const TErrorContext& C) {
  const std::string text = Error.what();
  if (const auto* emi = dynamic_cast<const EEMIError*>(&Error)) {
    const std::string engine = emi->Message() + " (EMI error " + std::to_string(emi->ErrorCode) + ")";
    // Code -1 alone is not enough: the text must also equal the engine's no-answer string, or the
    // error falls through to the plain "failed" wording below.
    if (emi->ErrorCode == -1 && emi->Message() == LoadResString(SEMINoAnswer)) {
      // The engine says the same when nothing came back at all: say so, with what was tried.
      return "the SMSC at " + Where(C) + " never answered the " + C.Operation + ": " +
             std::to_string(C.Attempts) + (C.Attempts == 1 ? " attempt, " : " attempts, ") + Seconds(C.Seconds) +
             " waited (engine: " + engine + ")";
    }
    if (emi->ErrorCode > 0) return "the SMSC refused the " + C.Operation + ": " + engine;
    return "the " + C.Operation + " failed: " + engine;
  }
  if (dynamic_cast<const ESocketError*>(&Error) != nullptr) {
    const std::string text = SocketErrorForUser(Error.what());
    // An error from another call while connecting, such as a read, is worded as a failed link,
    // since the connection may already have been up.
    if (C.Connecting && (text.find("'connect'") != std::string::npos || text.find("'getaddrinfo'") != std::string::npos))
      return "cannot connect to the SMSC at " + Where(C) + ": " + SocketReason(text) + " (transport: " + text + ")";
    return "the link to the SMSC at " + Where(C) + " failed during the " + C.Operation + ": " + SocketReason(text) +
           " (transport: " + text + ")";
  }
  if (C.Connecting) return "cannot open the session with the SMSC at " + Where(C) + ": " + text;
  return "the " + C.Operation + " failed: " + text;
}

} // namespace tavrel::cli
