// submit-file: the messages of a CSV input submitted through the windowed submitter of an open
// engine, each result journaled in the results file as soon as it is known (results_journal.h).
//
// The constructor does everything that can fail before a connection is worth opening: it opens the
// input and the results file (or reads the journal and checks the input against it, for --resume).
// Run and OnNotification then run on the engine's main thread: the submitter's waits serve that
// thread, so notifications reach OnNotification while messages are still being submitted.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <fstream>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "emi/delivery_items.h"
#include "tools/emi_cli/cli_options.h"
#include "tools/emi_cli/csv_input.h"
#include "tools/emi_cli/durable_file.h"
#include "tools/emi_cli/progress.h"
#include "tools/emi_cli/results_journal.h"

namespace tavrel {
class TBulkSessionKeeper;
class TEMIClient;
class TWindowedSubmitter;
struct TSubmitResult;
}

namespace tavrel::cli {

// Raised before anything is sent: a usage, input or results file problem (exit status 2).
class EInputError : public Exception {
public:
  using Exception::Exception;
};

// --check: reads and validates every line, names the bad ones and prints a summary; connects to
// nothing. Returns the exit status: 0 every line can be sent, 1 some lines are bad.
int CheckInputFile(const TOptions& Options, std::istream& StdIn, std::ostream& Out);

class TSubmitFileRun {
public:
  // Raises EInputError. StdIn: the input when the path is "-"; Messages: progress, skipped lines and
  // the summary.
  TSubmitFileRun(const TOptions& Options, std::istream& StdIn, std::ostream& Messages);
  ~TSubmitFileRun();
  // The exit status (see the usage text). Stop: finish what is in flight and end.
  int Run(TEMIClient& Engine, const std::atomic<bool>& Stop);
  // A notification (53) from the SMSC; true when it belongs to a message of this run.
  bool OnNotification(const TRetrieveDeliveryNotificationItem& Item);

private:
  struct TLine {
    long Number;
    std::string Recipient;
  };
  struct TAwaiting {  // accepted, its notification not in yet
    long Number;
    std::string Recipient;
    bool Buffered = false;
  };

  std::istream& OpenInput(const TOptions& Options, std::istream& StdIn);
  void ReadAheadForResume();
  bool NextToSend(TCsvMessage& Message);
  bool TextFits(const TCsvMessage& Message, std::string& Reason) const;
  void Journal(long Line, const std::string& Recipient, const std::string& Result, const std::string& Detail,
               const std::string& Text);
  void TakeResults(TWindowedSubmitter& Submitter);
  void WriteResult(const TLine& Line, const TSubmitResult& Result);
  void Await(long Line, const std::string& Recipient, const std::string& Stamp);
  std::string NotificationKey(const std::string& Recipient, const std::string& Stamp) const;
  void Submissions(TWindowedSubmitter& Submitter, const std::atomic<bool>& Stop);
  void WaitForResult(TWindowedSubmitter& Submitter, bool Write);
  void EndSubmissions(TWindowedSubmitter& Submitter, bool Stopping);
  void WaitForNotifications(const std::atomic<bool>& Stop);

  const TOptions& FOptions;
  std::ostream& FMessages;
  TEMIClient* FEngine = nullptr;  // set by Run
  TBulkSessionKeeper* FKeeper = nullptr;  // Run's, while it submits: keepalives and reconnects
  std::ifstream FFile;
  std::istream* FIn = nullptr;
  std::unique_ptr<TMessageReader> FReader;
  std::unique_ptr<TDurableFile> FResultsFile;
  std::unique_ptr<TResultsJournal> FJournal;
  std::unique_ptr<TProgress> FProgress;
  std::map<long, TJournalEntry> FResumed;  // --resume: what the results file held
  std::deque<TCsvMessage> FAhead;          // --resume: messages read while checking the input
  std::deque<std::pair<long, std::string>> FAheadBad;  // and bad lines among them
  bool FInputEnded = false;
  std::string FOutputError;                // the results file failed: the run stopped
  std::string FSessionLost;                // the link was lost and no new session came: the run stopped
  std::map<std::uint64_t, TLine> FLines;   // submitted, result not in yet, by the submitter's id
  std::map<std::string, std::deque<TAwaiting>> FAwaiting;  // by recipient and SMSC time stamp
  long FAwaitingCount = 0;
  long FSubmitted = 0, FDone = 0, FAccepted = 0, FRefused = 0, FUnknown = 0, FUnsent = 0, FBad = 0;
  long FDelivered = 0, FNotDelivered = 0;
  long FPriorDone = 0, FPriorRefused = 0, FUnknownSkipped = 0;
};

} // namespace tavrel::cli
