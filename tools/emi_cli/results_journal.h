// The results file of submit-file, kept as a journal: lines are only ever appended, each one
// reaches the operating system before the next message is written, and the file is synced at least
// once a second. A message's lines, under its input line number:
//   sent        before its frame goes out (detail: the message's fingerprint, see below)
//   accepted / refused / no answer / not sent / unknown     its submission's result
//   delivered / not delivered / buffered / no notification  its notification, when one was asked for
//   bad input   an input line that was not sent (note: why)
// Each record is one line (line breaks in a field are written as blanks), so a line that a crash cut
// short, even inside a quoted field, never takes the lines a resumed run appends after it.
// The last submission line of a message is its state; a "sent" with nothing after it means the
// program ended before the answer came: the SMSC may or may not have the message. A later final
// notification line says what became of an accepted message (a "buffered" one is not final).
// The fifth column, "note", is the line's explanation in words; results files of earlier versions
// name it "text", and are read (and appended to) as they are.
//
// A long text goes out split into parts, and is still one message with the lines above:
//   accepted       detail: the first part's time stamp; note "3 parts accepted at <stamp>, <stamp>,
//                  <stamp>" (each part's, in order: its notification names it)
//   refused        detail: the first refused part's code; note: which parts failed and why, e.g.
//                  "part 2/3 refused: 24-Message too long" (the parts not named were accepted)
//   unknown        some part went out and the others were not all answered: the SMSC holds part of
//                  the message, or all of it
//   delivered      every part was delivered; "not delivered" names the parts that were not
// A message whose parts were partly accepted when the program ended is unknown on resume (its last
// line is "sent" or "unknown"): it is listed and sent again, every part of it, only with
// --resend-unknown. An accepted part is never sent again otherwise.
//
// A "sent" line's fingerprint tells a resumed run whether the input line still holds the message
// that was sent, and nothing else: "k1:" and 32 hexadecimal digits, HMAC-SHA256 of the recipient,
// the sender and the text under the results file's own random key, cut to 128 bits. The key is kept
// beside the results file, in <results>.key (0600, 64 hexadecimal digits), never in it: whoever
// reads the results file cannot try every short text (a PIN, a code) against its fingerprints.
// Results files of earlier versions hold 16 hexadecimal digits, an unkeyed hash: they resume, their
// lines checked the old way, and the lines appended to them are keyed. A results file written to
// standard output has no key and its "sent" lines no fingerprint: it cannot be resumed.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "tools/emi_cli/csv_input.h"
#include "tools/emi_cli/durable_file.h"
#include "tools/emi_cli/hmac_sha256.h"

namespace tavrel::cli {

constexpr const char* kResultsHeader = "line,recipient,result,detail,note";
constexpr const char* kOldResultsHeader = "line,recipient,result,detail,text";  // read, never written
// The longest record of a results file its reader takes. The writer cuts the free-text fields it
// writes (kMaxJournalTextOctets each) so that every record it writes is well inside it, quotes doubled
// included; files of earlier versions, which quoted whole input fields, are within it too.
constexpr std::size_t kMaxJournalRecordOctets = 64 * 1024;
constexpr std::size_t kMaxJournalTextOctets = 8 * 1024;

// No lock: only the run's thread adds and flushes (the file's syncing thread is TDurableFile's).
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
  std::vector<std::string> PartStamps;  // accepted in parts: each part's time stamp
  bool Notified = false;    // a final notification line follows
  // The latest notification after its submission result (buffered, delivered, not delivered, no
  // notification; a final one is never replaced by "buffered"); empty when none came.
  std::string Notice;
  // The detail and note of the line that gave the line its state (its notification's, when one came).
  std::string Detail, Note;
};

enum class TJournalState {
  Done,     // accepted, refused or bad input: never sent again
  Unknown,  // written and never answered: the SMSC may have it
  Unsent,   // never written: sent on resume
};
TJournalState StateOf(const TJournalEntry& Entry);
// What became of the line in the end, in the results file's words: its notification when one came,
// else its submission result; "unknown" for a "sent" with nothing after it.
std::string FinalState(const TJournalEntry& Entry);
// Whether a result names a notification (buffered, delivered, not delivered, no notification).
bool IsNotificationResult(const std::string& Result);

// Reads a results file written by submit-file (one of this user's alone: see TPrivateFile). Raises
// Exception when it cannot be read or is not one.
std::map<long, TJournalEntry> ReadJournal(const std::string& Path);
// The same from a stream; Name says which file in messages.
std::map<long, TJournalEntry> ReadJournal(std::istream& In, const std::string& Name);

// The note of an accepted split message's line ("3 parts accepted at <stamp>, ...") and the stamps
// read back from it (none when the note is not one).
std::string PartStampsText(const std::vector<std::string>& Stamps);
std::vector<std::string> ReadPartStamps(const std::string& Text);

// The key of a results file's fingerprints. Nothing prints it: its bytes go only to its key file and
// into the hash, and are wiped when it ends.
class TJournalKey {
public:
  static constexpr std::size_t kSize = 32;
  static std::string PathFor(const std::string& ResultsPath) { return ResultsPath + ".key"; }
  // A new random key for the results file at ResultsPath, written to its key file (made 0600, or
  // one of this user's emptied: see TPrivateFile) and synced before the journal has a line that
  // needs it. Raises Exception (EOutputFile when the key file cannot be made).
  static TJournalKey Make(const std::string& ResultsPath);
  // The key of the results file at ResultsPath. Raises Exception: EFileMissing when it has no key
  // file, or one that is not this user's alone or holds no key.
  static TJournalKey Load(const std::string& ResultsPath);
  explicit TJournalKey(const std::array<std::uint8_t, kSize>& Bytes) : FBytes(Bytes), FMac(Bytes.data(), kSize) {}
  TJournalKey(const TJournalKey&) = default;
  TJournalKey& operator=(const TJournalKey&) = default;
  ~TJournalKey();

  // "k1:" and 32 hexadecimal digits that change with the recipient, the sender or the text.
  std::string Fingerprint(const TCsvMessage& Message) const;

private:
  std::array<std::uint8_t, kSize> FBytes;
  THmacSha256 FMac;  // of FBytes
};

constexpr const char* kKeyedFingerprintPrefix = "k1:";
bool IsKeyedFingerprint(const std::string& Fingerprint);
// Whether a "sent" line's fingerprint is the message's: a keyed one by Key (false without one), one
// of an earlier version the old way.
bool SameMessage(const std::string& Fingerprint, const TCsvMessage& Message, const TJournalKey* Key);

// The unkeyed fingerprint of earlier versions (FNV-1a, 16 hexadecimal digits), kept to check their
// results files on resume: never written.
std::string UnkeyedFingerprint(const TCsvMessage& Message);

} // namespace tavrel::cli
