// What a campaign came to: the lines of a results file counted by state (the summary of submit-file
// and its --summary-json), and the report command, which prints each input line's final state as the
// results file says it (read as --resume reads it: resumes appended, a line written again shown once).
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <string_view>

#include "tools/emi_cli/cli_options.h"
#include "tools/emi_cli/results_journal.h"

namespace tavrel::cli {

// Input lines by state. Each line counts once by its submission result (or as bad input), and an
// accepted one once more by its latest notification, when one came.
struct TResultCounts {
  long Accepted = 0, Refused = 0, Unknown = 0, NotSent = 0, BadInput = 0;
  long Delivered = 0, NotDelivered = 0, NoNotification = 0, Buffered = 0;

  // Written to the SMSC (what "messages sent" counts): accepted, refused or unknown. A "not sent"
  // line was never written (or was refused for throttling only), so it is not counted as sent.
  long Sent() const { return Accepted + Refused + Unknown; }
  // Lines the results file names.
  long Lines() const { return Sent() + NotSent + BadInput; }
  // Sign 1 adds what the line counts, -1 takes it away again.
  void Add(const TJournalEntry& Entry, int Sign = 1);
  TResultCounts& operator+=(const TResultCounts& Other);
};

TResultCounts CountResults(const std::map<long, TJournalEntry>& Entries);

// The summary line: "messages sent N: accepted ..., refused ...; bad lines skipped B" and, with
// Notifications, the delivered and not delivered ones.
std::string CountsText(const TResultCounts& Counts, bool Notifications);
// {"sent": N, "accepted": N, ...} on one line.
std::string CountsJson(const TResultCounts& Counts);

// Text as a JSON string, quotes included: UTF-8 as it stands, the quote, the backslash and every
// control character (C0 and DEL) escaped as \u00XX, a malformed octet as \ufffd.
std::string JsonString(std::string_view Text);

// report RESULTS: one line per input line (line, recipient, state, detail, note), in the order of
// the input, then (text only) the counts. Returns the exit status: 0, or 2 when the file cannot be
// read or is not a results file (said on Err).
int RunReport(const TOptions& Options, std::ostream& Out, std::ostream& Err);

} // namespace tavrel::cli
