// submit-file: every "recipient,text" line of a CSV input submitted through the windowed submitter
// of an open engine, one result line per input line written as the results become known.
//
// Runs on the engine's main thread: the submitter's waits serve that thread, so notifications
// reach OnNotification (the same thread) while messages are still being submitted.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <utility>

#include "emi/delivery_items.h"
#include "tools/emi_cli/cli_options.h"

namespace tavrel {
class TEMIClient;
class TWindowedSubmitter;
struct TSubmitResult;
}

namespace tavrel::cli {

class TSubmitFileRun {
public:
  // Results: where the result lines go; Messages: progress, skipped lines and the summary.
  TSubmitFileRun(TEMIClient& Engine, const TOptions& Options, std::istream& In, long ExpectedLines,
                 std::ostream& Results, std::ostream& Messages);
  // The exit code: 0 when every line was sent and accepted, 1 otherwise.
  int Run(const std::atomic<bool>& Stop);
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
    std::string Columns;  // result, detail, text: written with the notification's columns
    std::string Buffered; // a "buffered" notification seen so far
  };

  void TakeResults(TWindowedSubmitter& Submitter);
  void WriteResult(const TLine& Line, const TSubmitResult& Result);
  void WriteLine(long Number, const std::string& Recipient, const std::string& Columns,
                 const std::string& Notification = std::string());
  std::string NotificationKey(const std::string& Recipient, double Stamp) const;

  TEMIClient& FEngine;
  const TOptions& FOptions;
  std::istream& FIn;
  const long FExpected;
  std::ostream& FResults;
  std::ostream& FMessages;
  std::map<std::uint64_t, TLine> FLines;  // submitted, result not in yet, by the submitter's id
  std::map<std::string, std::deque<TAwaiting>> FAwaiting;  // by recipient and SMSC time stamp
  long FAwaitingCount = 0;
  long FSubmitted = 0, FDone = 0, FAccepted = 0, FRefused = 0, FUnsent = 0, FBad = 0, FNotified = 0;
};

} // namespace tavrel::cli
