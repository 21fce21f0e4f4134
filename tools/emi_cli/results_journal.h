// The results file of submit-file, kept as a journal: lines are only ever appended, each one
// reaches the operating system before the next message is written, and the file is synced at least
// once a second. A message's lines, under its input line number:
//   sent        before its frame goes out (detail: the message's fingerprint)
//   accepted / refused / no answer / not sent / unknown     its submission's result
//   delivered / not delivered / buffered / no notification  its notification, when one was asked for
//   bad input   an input line that was not sent (text: why)
// The last submission line of a message is its state; a "sent" with nothing after it means the
// program ended before the answer came: the SMSC may or may not have the message.
#pragma once

#include <map>
#include <string>

#include "tools/emi_cli/csv_input.h"
#include "tools/emi_cli/durable_file.h"

namespace tavrel::cli {

constexpr const char* kResultsHeader = "line,recipient,result,detail,text";

class TResultsJournal {
public:
  // Durable false: written in large blocks and never synced (a benchmark's baseline).
  explicit TResultsJournal(TDurableFile& File, bool Durable = true) : FFile(File), FDurable(Durable) {}
  // Queued until Flush; EOutputFile from Flush when the file cannot take them.
  void Add(long Line, const std::string& Recipient, const std::string& Result, const std::string& Detail,
           const std::string& Text);
  void AddRaw(const std::string& Text) { FPending += Text; }
  void Flush();   // one write for everything queued, and a sync when one is due
  void Finish();  // Flush and sync

private:
  TDurableFile& FFile;
  const bool FDurable;
  std::string FPending;
};

// What a results file says about one input line.
struct TJournalEntry {
  std::string Recipient;
  std::string Fingerprint;  // from its "sent" line
  std::string Result;       // its last submission line's result ("sent" when nothing came after)
  std::string Stamp;        // accepted: the SMSC's time stamp as written
  bool Notified = false;    // a final notification line follows
};

enum class TJournalState {
  Done,     // accepted, refused or bad input: never sent again
  Unknown,  // written and never answered: the SMSC may have it
  Unsent,   // never written: sent on resume
};
TJournalState StateOf(const TJournalEntry& Entry);

// Reads a results file written by submit-file. Raises Exception when it cannot be read or is not one.
std::map<long, TJournalEntry> ReadJournal(const std::string& Path);

// 16 hexadecimal digits that change with the recipient, the sender or the text.
std::string MessageFingerprint(const TCsvMessage& Message);

} // namespace tavrel::cli
