#include "tools/emi_cli/submit_file.h"

#include <cstdio>

#include "emi/emi_client.h"
#include "emi/format.h"
#include "emi/text/text_error.h"
#include "emi/windowed_submitter.h"
#include "platform/dispatcher.h"
#include "tools/emi_cli/csv_input.h"
#include "tools/emi_cli/progress.h"

namespace tavrel::cli {

namespace {

constexpr std::uint32_t kWaitSliceMs = 200;  // how often a stop request is looked at while waiting
constexpr double kDefaultNotificationWait = 30;

std::string FormatStamp(TDateTime dt) {
  if (dt == 0) return std::string();
  int y, mo, d, h, mi, s, ms;
  DecodeDate(dt, y, mo, d);
  DecodeTime(dt, h, mi, s, ms);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  return text;
}

std::string Join(const std::string& a, const std::string& b, const std::string& c) {
  return CsvField(a) + "," + CsvField(b) + "," + CsvField(c);
}

} // namespace

TSubmitFileRun::TSubmitFileRun(TEMIClient& Engine, const TOptions& Options, std::istream& In, long ExpectedLines,
                               std::ostream& Results, std::ostream& Messages)
    : FEngine(Engine), FOptions(Options), FIn(In), FExpected(ExpectedLines), FResults(Results),
      FMessages(Messages) {}

std::string TSubmitFileRun::NotificationKey(const std::string& Recipient, double Stamp) const {
  // The recipient as the SMSC echoes it back, decoded to the host's form, and the time stamp the
  // SMSC gave the message: the notification carries both.
  return FromSMSCAddress(FEngine.ToSMSCAddress(Recipient)) + "|" + FormatStamp(Stamp);
}

void TSubmitFileRun::WriteLine(long Number, const std::string& Recipient, const std::string& Columns,
                               const std::string& Notification) {
  FResults << Number << "," << CsvField(Recipient) << "," << Columns;
  if (FOptions.NT != 0) FResults << "," << (Notification.empty() ? std::string(",") : Notification);
  FResults << '\n';
}

void TSubmitFileRun::WriteResult(const TLine& Line, const TSubmitResult& R) {
  ++FDone;
  std::string detail, text;
  switch (R.Status) {
    case TSubmitStatus::Accepted:
      ++FAccepted;
      detail = FormatStamp(R.TimeStamp);
      if (R.Repeated())
        text = "repeated: written " + std::to_string(R.Writes) + " times as the SMSC did not answer in time, it may have it twice";
      else if (R.Throttled > 0)
        text = "accepted after " + std::to_string(R.Throttled) + " throttling refusal" + (R.Throttled == 1 ? "" : "s");
      break;
    case TSubmitStatus::Refused:
      ++FRefused;
      detail = std::to_string(R.ErrorCode);
      text = R.Text;
      break;
    default:
      ++FUnsent;
      text = R.Text;
      break;
  }
  const std::string columns = Join(SubmitStatusName(R.Status), detail, text);
  if (FOptions.NT != 0 && R.Status == TSubmitStatus::Accepted) {
    FAwaiting[NotificationKey(Line.Recipient, R.TimeStamp)].push_back({Line.Number, Line.Recipient, columns, {}});
    ++FAwaitingCount;
    return;
  }
  WriteLine(Line.Number, Line.Recipient, columns);
}

bool TSubmitFileRun::OnNotification(const TRetrieveDeliveryNotificationItem& Item) {
  const auto it = FAwaiting.find(Item.TargetNumber + "|" + FormatStamp(Item.SCTS));
  if (it == FAwaiting.end() || it->second.empty()) return false;
  TAwaiting& a = it->second.front();
  // Dst: 0 delivered, 1 buffered (a final notification follows), 2 not delivered.
  if (Item.Status == 1) {
    a.Buffered = "buffered (reason " + std::to_string(Item.ReasonCode) + ")";
    return true;
  }
  const std::string state = Item.Status == 0 ? std::string("delivered")
                                              : "not delivered (reason " + std::to_string(Item.ReasonCode) + ")";
  WriteLine(a.Number, a.Recipient, a.Columns, CsvField(state) + "," + CsvField(FormatStamp(Item.DSCTS)));
  ++FNotified;
  --FAwaitingCount;
  it->second.pop_front();
  if (it->second.empty()) FAwaiting.erase(it);
  return true;
}

void TSubmitFileRun::TakeResults(TWindowedSubmitter& Submitter) {
  TSubmitResult r;
  while (Submitter.TakeResult(r)) {
    const auto it = FLines.find(r.Id);
    if (it == FLines.end()) continue;
    WriteResult(it->second, r);
    FLines.erase(it);
  }
}

int TSubmitFileRun::Run(const std::atomic<bool>& Stop) {
  TWindowedSubmitterOptions options;
  options.Window = FOptions.Window;
  options.MaxPerSecond = FOptions.Rate;
  TWindowedSubmitter submitter(FEngine, options);
  TProgress progress(FMessages, FOptions.ProgressTerminal, FExpected);

  FResults << "line,recipient,result,detail,text" << (FOptions.NT != 0 ? ",notification,notified_at" : "") << '\n';
  std::string text;
  long number = 0;
  while (!Stop.load() && std::getline(FIn, text)) {
    ++number;
    TCsvMessage csv;
    std::string reason;
    switch (ParseCsvLine(text, csv, reason)) {
      case TCsvLine::Blank:
      case TCsvLine::Header:
        progress.Skip();
        continue;
      case TCsvLine::Bad:
        progress.Skip();
        ++FBad;
        FMessages << "line " << number << " skipped: " << reason << '\n';
        WriteLine(number, std::string(), Join("bad input", "", reason));
        continue;
      case TCsvLine::Message:
        break;
    }
    TSubmitMessage m;
    m.TargetNumber = csv.Recipient;
    m.SourceNumber = FOptions.From;
    m.Msg = csv.Text;
    m.NT = static_cast<std::uint8_t>(FOptions.NT);
    m.PID = static_cast<std::uint8_t>(FOptions.PID);
    m.MCLs = static_cast<std::uint8_t>(FOptions.MCLs);
    m.RPI = static_cast<std::uint8_t>(FOptions.RPI);
    m.Validity = FOptions.ValidityHours / 24.0;
    // UTF-8 text in the GSM alphabet or UCS2, one message per line: a text or a sender that cannot go
    // out that way is reported on its line and nothing is sent for it.
    m.EncodeText = !FOptions.RawText;
    m.Text = FOptions.Text;
    m.Text.MaxParts = 1;
    std::uint64_t id = 0;
    try {
      id = submitter.Submit(m);
    } catch (const ETextError& e) {
      progress.Skip();
      ++FBad;
      WriteLine(number, csv.Recipient, Join("bad input", "", e.what()));
      continue;
    }
    FLines[id] = {number, csv.Recipient};
    ++FSubmitted;
    TakeResults(submitter);
    progress.Update(FSubmitted, FDone);
  }
  while (!Stop.load() && !submitter.WaitIdle(kWaitSliceMs)) {
    TakeResults(submitter);
    progress.Update(FSubmitted, FDone);
  }
  // Interrupted: what is still outstanding is reported as unknown, never dropped from the results.
  submitter.Close();
  TakeResults(submitter);
  progress.Finish(FSubmitted, FDone);

  if (FAwaitingCount > 0) {
    const double wait = FOptions.WaitSeconds > 0 ? FOptions.WaitSeconds : kDefaultNotificationWait;
    FMessages << "waiting up to " << wait << " s for " << FAwaitingCount << " notification"
              << (FAwaitingCount == 1 ? "" : "s") << '\n';
    auto main = TDispatcher::ForCurrentThread();
    const auto start = std::chrono::steady_clock::now();
    while (FAwaitingCount > 0 && !Stop.load() &&
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < wait)
      main->RunUntil([&] { return FAwaitingCount == 0 || Stop.load(); }, kWaitSliceMs);
    for (auto& [key, list] : FAwaiting)
      for (const TAwaiting& a : list)
        WriteLine(a.Number, a.Recipient, a.Columns,
                  CsvField(a.Buffered.empty() ? "no notification in time" : a.Buffered) + ",");
    FAwaiting.clear();
  }
  FResults.flush();

  FMessages << "lines sent " << FSubmitted << ": accepted " << FAccepted << ", refused " << FRefused
            << ", not sent or unanswered " << FUnsent << "; bad lines skipped " << FBad;
  if (FOptions.NT != 0) FMessages << "; notifications " << FNotified;
  FMessages << '\n';
  return FAccepted == FSubmitted && FBad == 0 ? 0 : 1;
}

} // namespace tavrel::cli
