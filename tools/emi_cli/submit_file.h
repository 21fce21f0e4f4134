// submit-file: the messages of a CSV input submitted through the windowed submitter of an open
// engine, each result journaled in the results file as soon as it is known (results_journal.h).
//
// The constructor does everything that can fail before a connection is worth opening: it opens the
// input and the results file (or reads the journal and checks the input against it, for --resume).
// Run and OnNotification then run on the engine's main thread: the submitter's waits serve that
// thread, so notifications reach OnNotification while messages are still being submitted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <fstream>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "emi/delivery_items.h"
#include "tools/emi_cli/cli_options.h"
#include "tools/emi_cli/csv_input.h"
#include "tools/emi_cli/durable_file.h"
#include "tools/emi_cli/metrics_registry.h"
#include "tools/emi_cli/progress.h"
#include "tools/emi_cli/report.h"
#include "tools/emi_cli/results_journal.h"

namespace tavrel {
class TInterruptibleInput;
class TBulkSessionKeeper;
class TEMIClient;
class TWindowedSubmitter;
struct TSubmitResult;
}

namespace tavrel::cli {

class TInputFeed;
class TMetricsPublisher;
class TStopWatcher;

// Raised before anything is sent: a usage, input or results file problem (exit status 2).
class EInputError : public Exception {
public:
  using Exception::Exception;
};

// How a line's message goes out: its encoding ("raw" when sent as it stands), its parts and its
// length (GSM septets, UTF-16 units for ucs2, octets otherwise).
struct TTextShape {
  std::string Encoding;
  int Parts = 1;
  std::size_t Length = 0;
};
// False with the reason when the message cannot go out (see --max-parts, --encoding raw, senders).
bool MessageShape(const TOptions& Options, const TCsvMessage& Message, TTextShape& Shape, std::string& Reason);

// --check: reads and validates every line, prints a row per message (encoding, parts), names the
// bad lines and prints a summary; connects to nothing. Returns the exit status: 0 every line can be
// sent, 1 some lines are bad.
int CheckInputFile(const TOptions& Options, std::istream& StdIn, std::ostream& Out);

// The command line that resumes the run Options describe (tavrel-cli [--config ...] [--set ...]
// submit-file FILE --results R --resume ...), with the options that shape its messages; quoted for a
// POSIX shell where needed. The password is never on a command line, so never in it.
std::string ResumeCommand(const TOptions& Options);

class TSubmitFileRun {
public:
  // Raises EInputError. StdIn: the input when the path is "-"; Messages: progress, skipped lines and
  // the summary.
  TSubmitFileRun(const TOptions& Options, std::istream& StdIn, std::ostream& Messages);
  // A run that never ended (no session, or an error out of Run) still leaves its --summary-json.
  // The --metrics file is written a last time and the metrics server stopped here.
  ~TSubmitFileRun();
  // The exit status (see the usage text). Stop: finish what is in flight and end. Ends with the
  // summary (and --summary-json): the whole campaign's counts, the lines left and how to resume.
  int Run(TEMIClient& Engine, const std::atomic<bool>& Stop);
  // A notification (53) from the SMSC; true when it belongs to a message of this run.
  bool OnNotification(const TRetrieveDeliveryNotificationItem& Item);
  // --rate auto: the rate the controller held at the end of each second of submitting (empty
  // without it), and the rate it settled at (0 without it). Any thread.
  std::vector<double> AutoRateCurve() const;
  double AutoRateSettled() const;

private:
  struct TLine {
    long Number;
    std::string Recipient;
    TCsvMessage Message;  // sent again on a new session when the link broke before it was written
  };
  struct TAwaiting {  // a part accepted, its notification not in yet
    long Number;
    int Part;         // 1, 2, ...
  };
  struct TNotice {    // a message accepted, the final notifications of its parts not all in yet
    std::string Recipient;
    std::vector<char> Done;  // per part: its final notification came
    int Final = 0;
    bool Buffered = false;
    std::string Failed;      // the parts not delivered and why
    std::string DSCTS;       // of the latest final notification
    std::string Ambiguous;   // a part's notification could not be told from another message's: why
  };
  // The parts outstanding under one recipient and SMSC time stamp. A notification names only these
  // two, and the stamp has one-second resolution: with several parts of different messages under one
  // key it is never pinned on one of them; the group's notifications are counted until it is resolved.
  struct TGroup {
    std::vector<TAwaiting> Members;
    int Delivered = 0, Failed = 0;  // final notifications taken while the group held several messages
    std::string Reasons;            // of the failed ones
    std::string DSCTS;
  };

  struct TAutoRate;
  std::istream& OpenInput(const TOptions& Options, std::istream& StdIn);
  void OpenResults(const std::string& Path);
  void ReadAheadForResume();
  // The next message to send and the parts it takes, NotYet when no line is read yet. Bad lines
  // met on the way are journalled.
  enum class TNext { Message, NotYet, End };
  TNext NextToSend(TCsvMessage& Message, int& Parts);
  bool TextFits(const TCsvMessage& Message, std::string& Reason, int* Parts = nullptr) const;
  void Journal(long Line, const std::string& Recipient, const std::string& Result, const std::string& Detail,
               const std::string& Text);
  void TakeResults(TWindowedSubmitter& Submitter);
  void WriteResult(const TLine& Line, const TSubmitResult& Result);
  // One stamp per part, in part order.
  // Takes a notification for the part it is about; false when it is about none awaited.
  bool Match(const TRetrieveDeliveryNotificationItem& Item);
  void Await(long Line, const std::string& Recipient, const std::vector<std::string>& Stamps);
  // A part's final notification: Ok delivered, else Reason says why not (empty with Ambiguous).
  void FinishPart(const TAwaiting& Part, bool Ok, const std::string& Reason, const std::string& DSCTS,
                  const std::string& Ambiguous);
  // A group of several messages' parts: each part gets the group's outcome when every part's is the
  // same, else "ambiguous". Ended: the wait is over, the notifications not in will never come.
  void ResolveGroup(const std::string& Key, TGroup& Group, bool Ended);
  std::string NotificationKey(const std::string& Recipient, const std::string& Stamp) const;
  void Submissions(TWindowedSubmitter& Submitter, const std::atomic<bool>& Stop);
  // Waits a moment for a result and journals what came. OrInput: a line read, or that flag set,
  // ends the wait as well.
  void WaitForResult(TWindowedSubmitter& Submitter, bool Write, const std::atomic<bool>* OrInput = nullptr);
  void EndSubmissions(TWindowedSubmitter& Submitter, bool Stopping);
  void WaitForNotifications(const std::atomic<bool>& Stop);
  TProgressCounts Progress() const { return {FSubmitted, FDone, FAccepted, FRefused}; }
  TResultCounts ThisRun() const;
  // Input lines not done yet: never read, or "not sent"; -1 when unknown (a pipe not read to its end).
  long LinesLeft(const TResultCounts& Campaign) const;
  // The summary on Messages, the --summary-json file, and the exit status. Stop: the reason the run
  // ended before its input did, empty when it ended by itself.
  int Summary(const std::string& Stop, int Code);
  void WriteSummaryJson(const std::string& Stop, int Code, long Left);

  const TOptions& FOptions;
  std::ostream& FMessages;
  TEMIClient* FEngine = nullptr;  // set by Run
  TWindowedSubmitter* FSubmitter = nullptr;  // while Run submits; its results are taken on this thread
  TBulkSessionKeeper* FKeeper = nullptr;  // Run's, while it submits: keepalives and reconnects
  std::unique_ptr<TInterruptibleInput> FOwnSource;  // an input file's (or FIFO's) bytes
  std::unique_ptr<std::istream> FFile;             // reads FOwnSource
  TInterruptibleInput* FSource = nullptr;  // what FIn reads, when it can be interrupted
  std::unique_ptr<TStopWatcher> FSourceWatch;  // interrupts FSource on the first Ctrl-C
  std::istream* FIn = nullptr;
  std::unique_ptr<TMessageReader> FReader;  // the constructor's thread, then FFeed's while it lives
  std::unique_ptr<TInputFeed> FFeed;        // while Run submits: reads FReader on its own thread
  bool FReadFailed = false;                 // the input ended on a read error
  std::unique_ptr<TDurableFile> FResultsFile;
  std::unique_ptr<TResultsJournal> FJournal;
  std::unique_ptr<TJournalKey> FKey;       // the results file's key; none when it is standard output
  std::unique_ptr<TProgress> FProgress;
  std::map<long, TJournalEntry> FResumed;  // --resume: what the results file held
  std::deque<TCsvMessage> FAhead;          // --resume: messages read while checking the input
  std::deque<std::pair<long, std::string>> FAheadBad;  // and bad lines among them
  // Never written because the link broke first: sent again on the new session, before the next line.
  std::deque<TCsvMessage> FResend;
  const std::atomic<bool>* FStop = nullptr;  // Run's stop request
  bool FInputEnded = false;
  std::string FOutputError;                // the results file failed: the run stopped
  std::string FSessionLost;                // the link was lost and no new session came: the run stopped
  std::string FThrottled;                  // the SMSC's throttling made the submitter give up: the run stopped
  std::map<std::uint64_t, TLine> FLines;   // submitted, result not in yet, by the submitter's id
  // Parts by recipient and SMSC time stamp (parts sent in the same second share one), and the
  // messages they belong to by input line.
  std::map<std::string, TGroup> FAwaiting;
  std::map<long, TNotice> FNotices;
  // Not matched when they came (bounded): about a message whose result is not in yet, or, before Run
  // registers the messages of the results file, about one of those.
  std::deque<TRetrieveDeliveryNotificationItem> FEarly;
  long FSubmitted = 0, FDone = 0, FAccepted = 0, FRefused = 0, FUnknown = 0, FUnsent = 0, FBad = 0;
  long FDelivered = 0, FNotDelivered = 0;
  long FPriorDone = 0, FPriorRefused = 0, FPriorBad = 0, FUnknownSkipped = 0;
  long FNoNotice = 0;        // of FNotDelivered: no final notification in time
  // --resume: what the results file held, counted by line, less the lines this run took over (sent
  // again, or notified: their state is counted with this run's).
  TResultCounts FPrior;
  bool FResuming = false;    // the results file held lines of an earlier run
  long FInputRecords = -1;   // messages and bad lines of an input file; -1 for a pipe
  const std::chrono::steady_clock::time_point FStarted = std::chrono::steady_clock::now();
  std::unique_ptr<TPrivateFile> FSummaryFile;  // --summary-json, made before connecting
  bool FRunStarted = false, FSummaryWritten = false;
  // --metrics, --metrics-port: counted on this thread and the engine's reader thread, published by
  // FPublisher's threads (declared after what they read, so that they end first).
  TRunMetrics FMetrics;
  std::unique_ptr<TMetricsPublisher> FPublisher;
  // --rate auto: made by Run before its submitter, told of every answer by the submitter's observer
  // (the engine's reader thread), read by the summary. Its own lock inside.
  std::unique_ptr<TAutoRate> FAutoRate;
};

} // namespace tavrel::cli
