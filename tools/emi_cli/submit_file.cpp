#include "tools/emi_cli/submit_file.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "emi/bulk_session_keeper.h"
#include "emi/emi_client.h"
#include "emi/format.h"
#include "emi/rate_controller.h"
#include "emi/text/dcs.h"
#include "emi/text/originator.h"
#include "emi/text/submit_text_fields.h"
#include "emi/text/text_error.h"
#include "emi/windowed_submitter.h"
#include "platform/dispatcher.h"
#include "platform/input_stream.h"
#include "platform/socket.h"
#include "tools/emi_cli/input_feed.h"
#include "tools/emi_cli/metrics_publisher.h"
#include "tools/emi_cli/stop_signals.h"

namespace tavrel::cli {

namespace {

constexpr std::uint32_t kWaitSliceMs = 200;  // how often a stop request is looked at while waiting
constexpr double kDefaultNotificationWait = 30;
// Notifications that came before the result of their message, kept to be matched (the oldest go).
constexpr std::size_t kMaxEarlyNotifications = 4096;

std::string FormatStamp(TDateTime dt) {
  if (dt == 0) return std::string();
  int y, mo, d, h, mi, s, ms;
  DecodeDate(dt, y, mo, d);
  DecodeTime(dt, h, mi, s, ms);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  return text;
}

std::string Plural(long n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// An input path that can be read: a missing file or a directory is named before anything else runs.
void CheckReadable(const std::string& Path) {
  std::error_code ec;
  const auto status = std::filesystem::status(Path, ec);
  if (ec || !std::filesystem::exists(status)) throw EInputError("the input file '" + Path + "' does not exist");
  if (std::filesystem::is_directory(status)) throw EInputError("the input '" + Path + "' is a directory, not a file");
}

bool IsRegularFile(const std::string& Path) {
  std::error_code ec;
  return Path != "-" && std::filesystem::is_regular_file(Path, ec);
}

} // namespace

// Whether a line's text and sender can go out: false with the reason for a text that needs more
// parts than --max-parts allows (or, sent as it stands, more than one message holds) or a sender
// that is neither a number nor a name of up to 11 GSM characters.
bool MessageShape(const TOptions& O, const TCsvMessage& M, TTextShape& Shape, std::string& Reason) {
  const std::string& sender = M.Sender.empty() ? O.From : M.Sender;
  try {
    if (O.RawText) {
      EncodeOriginator(sender);
      if (M.Text.size() > kMaxRawTextLength) {
        Reason = "the text is " + std::to_string(M.Text.size()) + " characters long; one message holds at most " +
                 std::to_string(kMaxRawTextLength) + " sent as it stands (--encoding raw)";
        return false;
      }
      Shape = {"raw", 1, M.Text.size()};
    } else {
      const TSubmitTextMapping m = MapSubmitText(M.Text, sender, O.Text);
      Shape = {EncodingName(m.Encoding), static_cast<int>(m.Parts.size()), m.Units};
    }
    return true;
  } catch (const ETextError& e) {
    Reason = e.what();
    if (Reason.find(" parts, more than the ") != std::string::npos) Reason += " (--max-parts)";
    return false;
  }
}

namespace {

} // namespace

int CheckInputFile(const TOptions& O, std::istream& StdIn, std::ostream& Out) {
  std::ifstream file;
  if (O.InputPath != "-") {
    CheckReadable(O.InputPath);
    file.open(O.InputPath, std::ios::binary);
    if (!file) throw EInputError("cannot read the input file '" + O.InputPath + "'");
  }
  TMessageReader reader(O.InputPath == "-" ? StdIn : file, O.Input);
  TCsvMessage m;
  std::string reason;
  long good = 0, bad = 0, parts = 0;
  std::map<std::string, std::pair<long, long>> byEncoding;  // messages and parts
  std::string badLines;
  // One row per message: how it goes out. Length counts what limits a part: GSM septets (an
  // extension character takes two), UTF-16 units for ucs2, octets otherwise.
  char row[128];
  std::snprintf(row, sizeof row, "%8s  %-22s  %-8s  %5s  %6s\n", "line", "recipient", "encoding", "parts", "length");
  Out << row;
  for (;;) {
    const auto item = reader.Next(m, reason);
    if (item == TMessageReader::TItem::End) break;
    if (item == TMessageReader::TItem::Fatal) throw EInputError("line " + std::to_string(m.Line) + ": " + reason);
    TTextShape shape;
    if (item == TMessageReader::TItem::Bad || !MessageShape(O, m, shape, reason)) {
      ++bad;
      badLines += "line " + std::to_string(m.Line) + ": " + reason + "\n";
      continue;
    }
    ++good;
    parts += shape.Parts;
    auto& e = byEncoding[shape.Encoding];
    ++e.first;
    e.second += shape.Parts;
    std::snprintf(row, sizeof row, "%8ld  %-22s  %-8s  %5d  %6lu\n", m.Line, m.Recipient.c_str(),
                  shape.Encoding.c_str(), shape.Parts, static_cast<unsigned long>(shape.Length));
    Out << row;
  }
  if (reader.ReadFailed()) throw EInputError("reading the input '" + O.InputPath + "' failed");
  Out << badLines;
  Out << "checked: " << Plural(good, "message") << " to send in " << Plural(parts, "part") << " (at most "
      << O.Text.MaxParts << " each), " << Plural(bad, "bad line") << '\n';
  if (!byEncoding.empty()) {
    Out << "encodings:";
    const char* sep = " ";
    for (const auto& [name, count] : byEncoding) {
      Out << sep << name << ' ' << Plural(count.first, "message") << " in " << Plural(count.second, "part");
      sep = ", ";
    }
    Out << '\n';
  }
  return bad == 0 ? 0 : 1;
}

// --rate auto's controller. The answer observer runs on the engine's reader thread under the
// submitter's lock; Lock is a leaf (nothing is called under it but the controller).
struct TSubmitFileRun::TAutoRate {
  using TClock = std::chrono::steady_clock;
  explicit TAutoRate(const TRateControllerOptions& Options) : Controller(Options, Started) {}

  // An answer: the rate writes may go at from now on.
  double Take(const TWindowedSubmitter::TAnswer& A) {
    const TClock::time_point now = TClock::now();
    std::lock_guard<std::mutex> guard(Lock);
    if (A.NakCode < 0)
      Controller.Accepted(now);
    else if (A.Throttling)
      Controller.Throttled(now, A.RoundTrip);
    const double rate = Controller.Rate(now);
    const auto second = static_cast<std::size_t>((now - Started) / std::chrono::seconds(1));
    if (Curve.size() <= second) Curve.resize(second + 1, Curve.empty() ? Controller.Options().Start : Curve.back());
    Curve[second] = rate;
    return rate;
  }

  const TClock::time_point Started = TClock::now();
  mutable std::mutex Lock;           // guards the two below
  TRateController Controller;
  std::vector<double> Curve;         // the rate at the last answer of each second since Started
};

TSubmitFileRun::TSubmitFileRun(const TOptions& O, std::istream& StdIn, std::ostream& Messages)
    : FOptions(O), FMessages(Messages) {
  if (!O.From.empty()) {
    try {
      EncodeOriginator(O.From);
    } catch (const ETextError& e) {
      throw EInputError("--from: " + std::string(e.what()));
    }
  }
  FIn = &OpenInput(O, StdIn);
  FReader = std::make_unique<TMessageReader>(*FIn, O.Input);
  // The first Ctrl-C ends a read that waits for a pipe's or a FIFO's next line, here (a resumed run
  // reads the lines its results file knows before it connects) and while the run submits.
  if (FSource != nullptr) FSourceWatch = std::make_unique<TStopWatcher>([Source = FSource] { Source->Interrupt(); });

  const std::string results = O.ResultsPath.empty() ? "-" : O.ResultsPath;
  if (results != "-") {
    OpenResults(results);
  } else {
    if (O.Resume) throw EInputError("--resume needs the --results file of the run to resume");
    // Standard output: no key file, and no fingerprint in the "sent" lines (it cannot be resumed).
    FResultsFile = std::make_unique<TDurableFile>(results, TDurableFile::TMode::Create);
    FJournal = std::make_unique<TResultsJournal>(*FResultsFile, O.Durable);
    FJournal->AddRaw(std::string(kResultsHeader) + "\n");
    FJournal->Flush();
  }

  if (!O.Durable) FResultsFile->NeverSync();
  FResuming = !FResumed.empty();
  FPrior = CountResults(FResumed);
  long total = -1;
  if (IsRegularFile(O.InputPath)) {
    // A file can be read twice for the total (a pipe cannot: its progress has no total), and for
    // the lines a stopped run leaves.
    std::ifstream again(O.InputPath, std::ios::binary);
    TMessageReader counter(again, O.Input);
    TCsvMessage m;
    std::string reason;
    const long last = FResumed.empty() ? 0 : FResumed.rbegin()->first;
    total = static_cast<long>(FAhead.size());
    FInputRecords = 0;
    for (TMessageReader::TItem item; (item = counter.Next(m, reason)) != TMessageReader::TItem::End;) {
      total += item == TMessageReader::TItem::Message && m.Line > last ? 1 : 0;
      ++FInputRecords;
    }
  }
  if (!O.SummaryJsonPath.empty()) {
    // Made now: a summary that could not be written is found before anything is sent.
    try {
      FSummaryFile = std::make_unique<TPrivateFile>(O.SummaryJsonPath, TPrivateOpen::Replace, "the summary file");
    } catch (const EOutputFile& e) {
      throw EInputError(e.Message());
    }
  }
  FProgress = std::make_unique<TProgress>(Messages, O.ProgressTerminal, total);
  if (!O.MetricsPath.empty() || O.MetricsPort != 0) {
    // Started now: a metrics file that cannot be written, or a port in use, is found before connecting.
    TMetricsPublisher::TSettings settings;
    settings.FilePath = O.MetricsPath;
    settings.Address = O.MetricsListen;
    settings.Port = static_cast<std::uint16_t>(O.MetricsPort);
    try {
      FPublisher = std::make_unique<TMetricsPublisher>(FMetrics, settings);
    } catch (const EOutputFile& e) {
      throw EInputError(e.Message());
    } catch (const ESocketError& e) {
      throw EInputError("--metrics-port: cannot listen on " + O.MetricsListen + ":" + std::to_string(O.MetricsPort) +
                        ": " + SocketErrorForUser(e.Message()));
    }
  }
}

TSubmitFileRun::~TSubmitFileRun() {
  if (FPublisher) {
    // The session is closed by now.
    FMetrics.SetSessionUp(false);
    const std::string error = FPublisher->Finish();
    if (!error.empty()) FMessages << "warning: " << error << std::endl;
  }
  if (!FSummaryFile || FSummaryWritten) return;
  // Run never got to its summary: it was never called (no session with the SMSC: the command ends
  // with status 3), or an error ended it (status 1). Said so that a script reads why.
  try {
    TResultCounts campaign = FPrior;
    campaign += ThisRun();
    WriteSummaryJson(FRunStarted ? "error" : "no session", FRunStarted ? kExitIncomplete : kExitConnect,
                     LinesLeft(campaign));
  } catch (const std::exception&) {
    // Nothing more to say it with: the command's own error is on the message output.
  }
}

std::istream& TSubmitFileRun::OpenInput(const TOptions& O, std::istream& StdIn) {
  if (O.InputPath == "-") {
    // Standard input as the command gives it: interruptible when it is the process's own.
    FSource = dynamic_cast<TInterruptibleInput*>(StdIn.rdbuf());
    return StdIn;
  }
  CheckReadable(O.InputPath);
  try {
    FOwnSource = TInterruptibleInput::Open(O.InputPath);
  } catch (const Exception& e) {
    throw EInputError("cannot read the input file '" + O.InputPath + "': " + e.Message());
  }
  FSource = FOwnSource.get();
  FFile = std::make_unique<std::istream>(FSource);
  return *FFile;
}

// The results file (and its key) is opened and checked once, and read back and written through the
// same descriptor: the path may name another file by the time it would be opened again.
void TSubmitFileRun::OpenResults(const std::string& Path) {
  std::unique_ptr<TPrivateFile> file;
  try {
    file = std::make_unique<TPrivateFile>(Path, FOptions.Resume ? TPrivateOpen::Append : TPrivateOpen::New,
                                          "the results file");
  } catch (const EFileMissing&) {
    throw EInputError("cannot read the results file '" + Path + "' to resume from: it does not exist");
  }
  // Empty: the run ended before its first line, and is started afresh.
  const bool fresh = file->SizeAtOpen() == 0;
  if (!fresh && !FOptions.Resume)
    throw EInputError("the results file '" + Path + "' already holds results: continue that run with "
                      "--resume, or name another file");
  bool cutLine = false;
  if (!fresh) {
    TPrivateFileReader buffer(*file);
    std::istream in(&buffer);
    FResumed = ReadJournal(in, Path);
    if (buffer.Failed()) throw EOutputFile(buffer.Error());
    cutLine = file->LastByteAtOpen() != '\n';
    bool keyed = false;
    for (const auto& [line, e] : FResumed) keyed = keyed || IsKeyedFingerprint(e.Fingerprint);
    if (keyed) {
      try {
        FKey = std::make_unique<TJournalKey>(TJournalKey::Load(Path));
      } catch (const EFileMissing&) {
        throw EInputError("the key file '" + TJournalKey::PathFor(Path) + "' of the results file '" + Path +
                          "' is missing: without it the messages the results file says were sent cannot be "
                          "matched with the input; put it back beside the results file");
      }
    }
    ReadAheadForResume();
  }
  // A new results file has a new key; one of an earlier version gets one for the lines appended.
  if (!FKey) FKey = std::make_unique<TJournalKey>(TJournalKey::Make(Path));
  FResultsFile = std::make_unique<TDurableFile>(std::move(file));
  FJournal = std::make_unique<TResultsJournal>(*FResultsFile, FOptions.Durable);
  if (fresh) FJournal->AddRaw(std::string(kResultsHeader) + "\n");
  // A line cut by the crash is ended, so that the first line appended stands on its own.
  if (cutLine) FJournal->AddRaw("\n");
  FJournal->Flush();  // an unwritable results file is found here, before connecting
}

// The lines the results file knows are read first and compared with it, so that a run is never
// resumed with another campaign's input; what is left to send from them is kept for Run.
void TSubmitFileRun::ReadAheadForResume() {
  const long last = FResumed.empty() ? 0 : FResumed.rbegin()->first;
  if (last == 0) {
    FMessages << "resuming: nothing was sent before\n";
    return;
  }
  const std::string differs = "the input is not the one the results file '" + FOptions.ResultsPath + "' was written for: ";
  TCsvMessage m;
  std::string reason;
  std::vector<std::string> unknown;
  std::size_t visited = 0;  // input lines the results file knows
  while (last > 0) {
    const auto item = FReader->Next(m, reason);
    if (item == TMessageReader::TItem::End) {
      if (FSource != nullptr && FSource->Interrupted())
        throw EInputError("stopped while reading the input (Ctrl-C); nothing was sent");
      throw EInputError(differs + "it ends before line " + std::to_string(last));
    }
    if (item == TMessageReader::TItem::Fatal) throw EInputError("line " + std::to_string(m.Line) + ": " + reason);
    const auto it = FResumed.find(m.Line);
    if (item == TMessageReader::TItem::Bad) {
      if (it == FResumed.end() || it->second.Result != "bad input")
        throw EInputError(differs + "line " + std::to_string(m.Line) + " is not a message now (" + reason + ")");
      ++FPriorBad;
    } else if (it != FResumed.end() && it->second.Result == "bad input" && !TextFits(m, reason)) {
      ++FPriorBad;
    } else {
      if (it == FResumed.end() || !SameMessage(it->second.Fingerprint, m, FKey.get()))
        throw EInputError(differs + "line " + std::to_string(m.Line) + " holds another message" +
                          (it != FResumed.end() && IsKeyedFingerprint(it->second.Fingerprint)
                               ? " (or the key file '" + TJournalKey::PathFor(FOptions.ResultsPath) +
                                     "' is not this results file's)"
                               : std::string()));
      switch (StateOf(it->second)) {
        case TJournalState::Done:
          ++FPriorDone;
          FPriorRefused += it->second.Result == "refused" ? 1 : 0;
          break;
        case TJournalState::Unknown:
          if (FOptions.ResendUnknown) {
            FAhead.push_back(m);
          } else {
            ++FUnknownSkipped;
            unknown.push_back("line " + std::to_string(m.Line) + " to " + m.Recipient + " (" + it->second.Result + ")");
          }
          break;
        case TJournalState::Unsent:
          FAhead.push_back(m);
          break;
      }
    }
    ++visited;
    if (m.Line >= last) break;
  }
  if (visited != FResumed.size())
    throw EInputError(differs + "lines the results file names are blank or missing in it");
  FMessages << "resuming: " << Plural(FPriorDone, "message") << " already done, " << FAhead.size()
            << " to send again, then the lines after line " << last << '\n';
  if (!unknown.empty()) {
    FMessages << Plural(static_cast<long>(unknown.size()), "message")
              << " may or may not have reached the SMSC (written, never answered); not sent again "
                 "(--resend-unknown sends them):\n";
    for (const auto& u : unknown) FMessages << "  " << u << '\n';
  }
}

bool TSubmitFileRun::TextFits(const TCsvMessage& M, std::string& Reason, int* Parts) const {
  // Found before the line is journalled as sent: such a line is bad input.
  TTextShape shape;
  const bool fits = MessageShape(FOptions, M, shape, Reason);
  if (Parts != nullptr) *Parts = fits ? shape.Parts : 1;
  return fits;
}

TSubmitFileRun::TNext TSubmitFileRun::NextToSend(TCsvMessage& M, int& Parts) {
  std::string reason;
  if (!FResend.empty()) {
    M = std::move(FResend.front());
    FResend.pop_front();
    TextFits(M, reason, &Parts);
    return TNext::Message;
  }
  if (!FAhead.empty()) {
    M = std::move(FAhead.front());
    FAhead.pop_front();
    FMetrics.CountRead();
    TextFits(M, reason, &Parts);
    return TNext::Message;
  }
  for (;;) {
    TMessageReader::TItem item;
    if (!FFeed->Take(item, M, reason)) return TNext::NotYet;
    switch (item) {
      case TMessageReader::TItem::End:
        FReadFailed = FFeed->ReadFailed();
        return TNext::End;
      case TMessageReader::TItem::Fatal:
        // A header that names no column we know: every line after it would be misread.
        throw EInputError("line " + std::to_string(M.Line) + ": " + reason);
      case TMessageReader::TItem::Message:
        FMetrics.CountRead();
        if (TextFits(M, reason, &Parts)) return TNext::Message;
        [[fallthrough]];
      case TMessageReader::TItem::Bad:
        if (item == TMessageReader::TItem::Bad) FMetrics.CountRead();
        ++FBad;
        FProgress->Note("line " + std::to_string(M.Line) + " skipped: " + reason);
        Journal(M.Line, std::string(), "bad input", std::string(), reason);
        break;
    }
  }
}

void TSubmitFileRun::Journal(long Line, const std::string& Recipient, const std::string& Result,
                             const std::string& Detail, const std::string& Text) {
  FJournal->Add(Line, Recipient, Result, Detail, Text);
  if (FResumed.empty()) return;
  const auto it = FResumed.find(Line);
  if (it == FResumed.end()) return;
  // A line of an earlier run that this run writes again, or that a notification reaches now, is
  // counted with this run's lines from here on: what the earlier run left of it counts no more.
  FPrior.Add(it->second, -1);
  if (IsNotificationResult(Result)) {
    it->second.Notice.clear();
    FPrior.Add(it->second);
  } else {
    FResumed.erase(it);
  }
}

std::string TSubmitFileRun::NotificationKey(const std::string& Recipient, const std::string& Stamp) const {
  // The recipient as the SMSC echoes it back, decoded to the host's form, and the time stamp the
  // SMSC gave the message: the notification carries both.
  return FromSMSCAddress(FEngine->ToSMSCAddress(Recipient)) + "|" + Stamp;
}

void TSubmitFileRun::Await(long Line, const std::string& Recipient, const std::vector<std::string>& Stamps) {
  if (Stamps.empty()) return;
  TNotice& n = FNotices[Line];
  n.Recipient = Recipient;
  n.Done.assign(Stamps.size(), 0);
  for (std::size_t i = 0; i < Stamps.size(); ++i)
    FAwaiting[NotificationKey(Recipient, Stamps[i])].Members.push_back({Line, static_cast<int>(i) + 1});
  for (auto it = FEarly.begin(); it != FEarly.end();) it = Match(*it) ? FEarly.erase(it) : it + 1;
}

void TSubmitFileRun::WriteResult(const TLine& Line, const TSubmitResult& R) {
  FMetrics.CountRepeats(R.Repeats);
  if (NotSentForALostLink(R) && FKeeper != nullptr && !FKeeper->GaveUp() && FSubmitter != nullptr &&
      FSubmitter->StopReason().empty() && FStop != nullptr && !FStop->load()) {
    // Nothing of it left before the link broke: the run carries on on a new session, and so does
    // this message (a run that stops first journals it as not sent, see EndSubmissions).
    FResend.push_back(Line.Message);
    --FSubmitted;
    return;
  }
  ++FDone;
  FMetrics.CountResult(R.Status, R.ErrorCode);
  std::string detail, text;
  switch (R.Status) {
    case TSubmitStatus::Accepted: {
      ++FAccepted;
      detail = FormatStamp(R.TimeStamp);
      std::vector<std::string> stamps;
      for (const auto& p : R.Parts) stamps.push_back(FormatStamp(p.TimeStamp));
      if (stamps.empty()) stamps.push_back(detail);
      else text = PartStampsText(stamps);
      std::string note;
      if (R.Repeated())
        note = "repeated: written " + std::to_string(R.Writes) + " times as the SMSC did not answer in time, it may have it twice";
      else if (R.Throttled > 0)
        note = "accepted after " + std::to_string(R.Throttled) + " throttling refusal" + (R.Throttled == 1 ? "" : "s");
      if (!note.empty()) text += (text.empty() ? "" : "; ") + note;
      if (FOptions.NT != 0) Await(Line.Number, Line.Recipient, stamps);
      break;
    }
    case TSubmitStatus::Refused:
      ++FRefused;
      detail = std::to_string(R.ErrorCode);
      text = R.Text;
      break;
    case TSubmitStatus::NotSent:
      ++FUnsent;
      text = R.Text;
      break;
    default:
      ++FUnknown;
      text = R.Text;
      if (R.Repeated()) text += "; repeated: written " + std::to_string(R.Writes) + " times, the SMSC may have it twice";
      break;
  }
  Journal(Line.Number, Line.Recipient, SubmitStatusName(R.Status), detail, text);
}

bool TSubmitFileRun::OnNotification(const TRetrieveDeliveryNotificationItem& Item) {
  FMetrics.CountNotification(Item.Status);
  if (FEngine == nullptr) {
    // The login of a resumed run: the SMSC may notify a message of the earlier run as soon as the
    // session is up, before Run has registered the results file's messages. Kept for them.
    FEarly.push_back(Item);
    if (FEarly.size() > kMaxEarlyNotifications) FEarly.pop_front();
    return false;
  }
  // A notification may come right behind its message's acceptance, which the submitter then holds
  // but this run has not taken yet: take what is ready first (this is the thread that takes them).
  if (FSubmitter != nullptr) {
    try {
      TakeResults(*FSubmitter);
    } catch (const EOutputFile& e) {
      if (FOutputError.empty()) FOutputError = e.Message();
    }
  }
  if (Match(Item)) return true;
  // It may be about a part accepted while the rest of its message is still on its way (the
  // message's result, and with it what its notifications are matched against, comes with its last
  // part): kept, and matched when that result comes.
  FEarly.push_back(Item);
  if (FEarly.size() > kMaxEarlyNotifications) FEarly.pop_front();
  return false;
}

bool TSubmitFileRun::Match(const TRetrieveDeliveryNotificationItem& Item) {
  const std::string key = Item.TargetNumber + "|" + FormatStamp(Item.SCTS);
  const auto it = FAwaiting.find(key);
  if (it == FAwaiting.end() || it->second.Members.empty()) return false;
  TGroup& g = it->second;
  const long number = g.Members.front().Number;
  bool oneMessage = true;
  for (const TAwaiting& a : g.Members) oneMessage = oneMessage && a.Number == number;
  // Dst: 0 delivered, 1 buffered (a final notification follows), 2 not delivered.
  const std::string reason = "reason " + std::to_string(Item.ReasonCode);
  if (!oneMessage) {
    // Several messages' parts share the key: which of them this one is about is unknown.
    if (Item.Status == 1) return true;  // their final notifications decide
    ++(Item.Status == 0 ? g.Delivered : g.Failed);
    if (Item.Status != 0) g.Reasons += (g.Reasons.empty() ? "" : "; ") + reason;
    g.DSCTS = FormatStamp(Item.DSCTS);
    if (g.Delivered + g.Failed >= static_cast<int>(g.Members.size())) {
      ResolveGroup(key, g, false);
      FAwaiting.erase(key);
    }
  } else {
    const auto found = FNotices.find(number);
    if (found == FNotices.end()) return false;
    TNotice& n = found->second;
    const int parts = static_cast<int>(n.Done.size());
    // Parts of one message that share the key: the message is the one notified, the part is not
    // known when several are outstanding.
    std::string part;
    for (std::size_t i = 0; parts > 1 && i < g.Members.size(); ++i)
      part += (i == 0 ? "part " : " or ") + std::to_string(g.Members[i].Part) + "/" + std::to_string(parts);
    if (!part.empty()) part += " ";
    if (Item.Status == 1) {
      if (!n.Buffered) Journal(number, n.Recipient, "buffered", FormatStamp(Item.DSCTS), part + reason);
      n.Buffered = true;
    } else {
      const TAwaiting a = g.Members.front();
      g.Members.erase(g.Members.begin());
      if (g.Members.empty()) FAwaiting.erase(it);
      FinishPart(a, Item.Status == 0, part + reason, FormatStamp(Item.DSCTS), std::string());
    }
  }
  try {
    FJournal->Flush();
  } catch (const EOutputFile& e) {
    if (FOutputError.empty()) FOutputError = e.Message();
  }
  return true;
}

void TSubmitFileRun::FinishPart(const TAwaiting& A, bool Ok, const std::string& Reason, const std::string& DSCTS,
                                const std::string& Ambiguous) {
  const auto found = FNotices.find(A.Number);
  if (found == FNotices.end()) return;
  TNotice& n = found->second;
  const int parts = static_cast<int>(n.Done.size());
  if (!n.Done[static_cast<std::size_t>(A.Part - 1)]) ++n.Final;
  n.Done[static_cast<std::size_t>(A.Part - 1)] = 1;
  n.DSCTS = DSCTS;
  if (!Ambiguous.empty()) {
    if (n.Ambiguous.find(Ambiguous) == std::string::npos) n.Ambiguous += (n.Ambiguous.empty() ? "" : "; ") + Ambiguous;
  } else if (!Ok) {
    n.Failed += (n.Failed.empty() ? "" : "; ") + Reason;
  }
  if (n.Final < parts) return;
  // The message is delivered when every part is; a part that failed for certain makes it not
  // delivered whatever the others; otherwise a part that cannot be told apart leaves it open.
  if (!n.Failed.empty()) {
    Journal(A.Number, n.Recipient, "not delivered", n.DSCTS, n.Failed);
    ++FNotDelivered;
  } else if (!n.Ambiguous.empty()) {
    // Written as "no notification" so that results files stay readable by every version: its
    // note says what the notifications said.
    Journal(A.Number, n.Recipient, "no notification", n.DSCTS, n.Ambiguous);
    ++FNotDelivered;
    ++FNoNotice;
  } else {
    Journal(A.Number, n.Recipient, "delivered", n.DSCTS, std::string());
    ++FDelivered;
  }
  FNotices.erase(found);
}

void TSubmitFileRun::ResolveGroup(const std::string& Key, TGroup& G, bool Ended) {
  const int total = static_cast<int>(G.Members.size());
  const int missing = total - G.Delivered - G.Failed;
  const bool allDelivered = missing == 0 && G.Failed == 0;
  const bool allFailed = missing == 0 && G.Delivered == 0;
  std::string ambiguous;
  if (!allDelivered && !allFailed) {
    const std::string recipient = Key.substr(0, Key.find('|'));
    const std::string stamp = Key.substr(Key.find('|') + 1);
    ambiguous = "ambiguous: " + std::to_string(total) + " submissions to " + recipient +
                " share the SMSC time stamp " + stamp + " and their notifications cannot be told apart: " +
                std::to_string(G.Delivered) + " delivered, " + std::to_string(G.Failed) + " not delivered" +
                (G.Reasons.empty() ? "" : " (" + G.Reasons + ")") +
                (missing > 0 ? ", " + std::to_string(missing) + (Ended ? " none in time" : " not in yet") : "");
  }
  const std::vector<TAwaiting> members = G.Members;  // FinishPart may end the messages
  for (const TAwaiting& a : members) {
    const auto found = FNotices.find(a.Number);
    const int parts = found == FNotices.end() ? 1 : static_cast<int>(found->second.Done.size());
    const std::string part = parts > 1 ? "part " + std::to_string(a.Part) + "/" + std::to_string(parts) + " " : "";
    FinishPart(a, allDelivered, allFailed ? part + "one of " + std::to_string(total) + " sharing its time stamp: " + G.Reasons
                                          : std::string(),
               G.DSCTS, ambiguous);
  }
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

// The "sent" lines of the messages about to go out reach the system before their frames can,
// together with every result known by then: one write for as many messages as the window has room
// for (one at a time under a rate limit, where a message may wait long before it goes out). While
// the window is full the result that frees a place is written with the next "sent" lines.
void TSubmitFileRun::Submissions(TWindowedSubmitter& Submitter, const std::atomic<bool>& Stop) {
  std::vector<TCsvMessage> batch;
  for (;;) {
    if (Stop.load() || !FOutputError.empty() || !Submitter.StopReason().empty()) return;
    if (FInputEnded && FResend.empty()) {
      // Everything is handed over: the results still owed are waited for (and a message the link
      // took before it was written is sent again on the new session).
      if (FLines.empty()) return;
      FJournal->Flush();  // bad lines at the end of the input
      WaitForResult(Submitter, true);
      continue;
    }
    if (FKeeper->GaveUp()) return;
    const int room = FOptions.Window - Submitter.Outstanding();
    if (room <= 0) {
      WaitForResult(Submitter, false);
      continue;
    }
    batch.clear();
    // As many messages as their parts fill the room (at least one, which waits for room if it needs
    // more), so that every result is journalled soon after it is known.
    const int most = FOptions.Rate > 0 || FOptions.RateAuto ? 1 : room;
    int parts = 0;
    for (TCsvMessage m; parts < most;) {
      int needs = 1;
      const TNext next = NextToSend(m, needs);
      if (next == TNext::NotYet) break;
      if (next == TNext::End) {
        FInputEnded = true;
        break;
      }
      parts += needs;
      if (FOptions.Durable) Journal(m.Line, m.Recipient, "sent", FKey ? FKey->Fingerprint(m) : std::string(), std::string());
      batch.push_back(std::move(m));
    }
    TakeResults(Submitter);
    FJournal->Flush();
    for (TCsvMessage& m : batch) {
      // UTF-8 text in the GSM alphabet or UCS2, split into up to --max-parts parts (NextToSend
      // checked that it fits).
      TSubmitMessage s = MessageSettingsOf(FOptions);
      s.TargetNumber = m.Recipient;
      s.SourceNumber = m.Sender.empty() ? FOptions.From : m.Sender;
      s.Msg = m.Text;
      const long number = m.Line;
      const std::string recipient = m.Recipient;
      FLines[Submitter.Submit(s)] = {number, recipient, std::move(m)};
      ++FSubmitted;
      FMetrics.CountWritten();
    }
    FProgress->Update(Progress());
    // Nothing to send yet (a pipe's writer has not written the next line): results and a stop
    // are taken meanwhile, and the next line as soon as it is read.
    if (batch.empty() && !FInputEnded) WaitForResult(Submitter, true, &Stop);
  }
}

void TSubmitFileRun::WaitForResult(TWindowedSubmitter& Submitter, bool Write, const std::atomic<bool>* OrInput) {
  TSubmitResult r;
  const auto inputOrStop = [this, OrInput] { return OrInput->load() || FFeed->Ready(); };
  if (Submitter.WaitResult(r, kWaitSliceMs, OrInput != nullptr ? std::function<bool()>(inputOrStop) : nullptr)) {
    const auto it = FLines.find(r.Id);
    if (it != FLines.end()) {
      WriteResult(it->second, r);
      FLines.erase(it);
    }
    TakeResults(Submitter);
  }
  if (Write) FJournal->Flush();
  FProgress->Update(Progress());
}

// Stopping (Ctrl-C, or the SMSC's throttling made the submitter give up): nothing new is written;
// the answers in flight are waited for up to the engine's answer time, each result journalled as it
// comes, and whatever is still outstanding then ends as unknown.
void TSubmitFileRun::EndSubmissions(TWindowedSubmitter& Submitter, bool Stopping) {
  if (Stopping) Submitter.StopWriting();
  if (Stopping && FOutputError.empty()) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(FEngine->RecTimeout());
    while (!FLines.empty() && std::chrono::steady_clock::now() < until) {
      FProgress->Stopping(Progress(), static_cast<long>(FLines.size()));
      try {
        WaitForResult(Submitter, true);
      } catch (const EOutputFile& e) {
        FOutputError = e.Message();
        break;
      }
    }
  }
  Submitter.Close();
  TakeResults(Submitter);
  // Messages the link took before they were written, and that no new session sent: not sent.
  for (const TCsvMessage& m : FResend) {
    ++FDone;
    ++FUnsent;
    FMetrics.CountResult(TSubmitStatus::NotSent, 0);
    Journal(m.Line, m.Recipient, "not sent", std::string(), kNotSentLinkLost);
  }
  FResend.clear();
  try {
    FJournal->Flush();
  } catch (const EOutputFile& e) {
    if (FOutputError.empty()) FOutputError = e.Message();
  }
}

void TSubmitFileRun::WaitForNotifications(const std::atomic<bool>& Stop) {
  const double wait = FOptions.WaitSeconds < 0 ? kDefaultNotificationWait : FOptions.WaitSeconds;
  if (FNotices.empty() || wait == 0 || Stop.load() || !FOutputError.empty()) return;
  FProgress->Note("waiting up to " + std::to_string(static_cast<long>(wait)) + " s for the notifications of " +
                  Plural(static_cast<long>(FNotices.size()), "message"));
  auto main = TDispatcher::ForCurrentThread();
  const auto start = std::chrono::steady_clock::now();
  while (!FNotices.empty() && !Stop.load() && FOutputError.empty() &&
         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < wait) {
    main->RunUntil([&] { return FNotices.empty() || Stop.load(); }, kWaitSliceMs);
    try {
      FJournal->Flush();
    } catch (const EOutputFile& e) {
      if (FOutputError.empty()) FOutputError = e.Message();
    }
  }
  if (Stop.load()) return;  // left open: a resumed run waits for them again
  // A group of several messages with some of its notifications in: each gets the group's outcome.
  for (auto it = FAwaiting.begin(); it != FAwaiting.end(); ++it)
    if (it->second.Delivered + it->second.Failed > 0) ResolveGroup(it->first, it->second, true);
  for (const auto& [line, n] : FNotices) {
    std::string text;
    if (n.Done.size() == 1) {
      text = n.Buffered ? "buffered, no final notification in time" : "none in time";
    } else {
      for (std::size_t i = 0; i < n.Done.size(); ++i)
        if (!n.Done[i])
          text += (text.empty() ? "" : ", ") + ("part " + std::to_string(i + 1) + "/" + std::to_string(n.Done.size()));
      text = "none in time for " + text + (n.Buffered ? " (buffered)" : "") + (n.Failed.empty() ? "" : "; " + n.Failed);
    }
    if (!n.Ambiguous.empty()) text += "; " + n.Ambiguous;
    Journal(line, n.Recipient, "no notification", std::string(), text);
    ++FNotDelivered;
    ++FNoNotice;
  }
  FAwaiting.clear();
  FNotices.clear();
}

int TSubmitFileRun::Run(TEMIClient& Engine, const std::atomic<bool>& Stop) {
  FEngine = &Engine;
  FStop = &Stop;
  FRunStarted = true;
  FMetrics.SetSessionUp(true);
  if (FOptions.NT != 0)
    for (const auto& [line, e] : FResumed)
      if (e.Result == "accepted" && !e.Notified && !e.Stamp.empty())
        Await(line, e.Recipient, e.PartStamps.empty() ? std::vector<std::string>{e.Stamp} : e.PartStamps);
  {
    // The one place that drives the engine's windowed submitter.
    TWindowedSubmitterOptions options;
    options.Window = FOptions.Window;
    options.MaxPerSecond = FOptions.Rate;
    if (FOptions.RateAuto) {
      TRateControllerOptions learning;
      learning.Start = FOptions.RateStart > 0 ? FOptions.RateStart : kAutoRateStart;
      FAutoRate = std::make_unique<TAutoRate>(learning);
      options.MaxPerSecond = FAutoRate->Controller.Current();
      // The controller's lower rate is the pause a throttling refusal asks for: a pause of all
      // writing on top (doubled for each refusal in a row, as a fixed rate has it) would stall
      // the run for seconds on the burst of refusals one overrun brings. The refused message goes
      // out again as the new rate allows; and only refusals at the floor rate (or within the
      // controller's probe past it) count toward stopping the run: the others are the controller
      // still learning.
      options.BackoffMs = 0;
      options.CountThrottlingAtOrBelow = learning.Floor * (1 + learning.StaleShare);
    }
    TWindowedSubmitter submitter(Engine, options);
    submitter.SetAnswerObserver([this, &submitter](const TWindowedSubmitter::TAnswer& A) {
      FMetrics.ObserveAnswer(A);
      if (FAutoRate) submitter.SetMaxPerSecond(FAutoRate->Take(A));
    });
    FSubmitter = &submitter;
    struct TForget {
      TWindowedSubmitter*& Submitter;
      ~TForget() { Submitter = nullptr; }
    } forget{FSubmitter};
    // The session outlives an SMSC's idle time-out and a dropped link (the run's own stop ends its
    // waits for a new session).
    TBulkSessionOptions keeping = TBulkSessionOptions::FromParams(Engine);
    keeping.StopRequested = [&Stop] { return Stop.load(); };
    TBulkSessionKeeper keeper(Engine, submitter, keeping);
    FKeeper = &keeper;
    // Looked at by the metrics' threads while both live; detached (its last look kept) before they end.
    FMetrics.SetSampler([&submitter, &keeper] {
      return TRunMetrics::TGauges{submitter.Outstanding(), !submitter.LinkDown(), keeper.Reconnects()};
    });
    struct TDetach {
      TRunMetrics& Metrics;
      ~TDetach() { Metrics.SetSampler(nullptr); }
    } detach{FMetrics};
    {
      // Ctrl-C stops every write there and then, whatever this thread waits for (room in the
      // window, the rate, a long text's next part), and wakes it.
      const auto main = TDispatcher::ForCurrentThread();
      TStopWatcher watcher([&submitter, main] {
        submitter.StopWriting();
        main->Wake();
      });
      // Lines are read on a thread of their own, a window's worth ahead at most; each one read
      // wakes this thread if it waits. Ended (a blocked read too) when the submissions end.
      FFeed = std::make_unique<TInputFeed>(*FReader, FSource, [main] { main->Wake(); },
                                           static_cast<std::size_t>(FOptions.Window) * 2);
      struct TEndFeed {
        std::unique_ptr<TInputFeed>& Feed;
        ~TEndFeed() { Feed.reset(); }
      } endFeed{FFeed};
      try {
        Submissions(submitter, Stop);
      } catch (const EOutputFile& e) {
        FOutputError = e.Message();
      }
      FThrottled = submitter.StopReason();
      if (Stop.load()) keeper.Stop();
      EndSubmissions(submitter, Stop.load() || !FThrottled.empty());
    }
    keeper.Stop();
    FSessionLost = keeper.Failure();
    FKeeper = nullptr;
  }
  FProgress->Finish(Progress());
  WaitForNotifications(Stop);
  try {
    FJournal->Finish();
  } catch (const EOutputFile& e) {
    if (FOutputError.empty()) FOutputError = e.Message();
  }

  // What ended the run before its input did, in the words --summary-json gives it.
  if (!FOutputError.empty()) {
    FMessages << "error: " << FOutputError << "; stopped before the next message\n";
    return Summary("results file error", kExitUsage);
  }
  if (!FThrottled.empty()) {
    // The SMSC's throttling decided nothing about the messages it refused: they are sent again.
    FMessages << "error: " << FThrottled << "; the lines not sent go out with --resume\n";
    return Summary("throttled", kExitConnect);
  }
  if (!FSessionLost.empty()) {
    FMessages << "error: " << FSessionLost << "; the lines not sent go out with --resume\n";
    return Summary("session lost", kExitConnect);
  }
  if (FReadFailed) {
    FMessages << "error: reading the input failed; stopped before its end\n";
    return Summary("input read error", kExitUsage);
  }
  const bool all = FInputEnded && !Stop.load() && FAccepted == FSubmitted && FBad == 0 && FPriorBad == 0 &&
                   FUnknownSkipped == 0 && FPriorRefused == 0 && FNotDelivered == 0;
  return Summary(Stop.load() ? "interrupted" : "", all ? kExitOk : kExitIncomplete);
}

TResultCounts TSubmitFileRun::ThisRun() const {
  TResultCounts c;
  c.Accepted = FAccepted;
  c.Refused = FRefused;
  c.Unknown = FUnknown;
  c.NotSent = FUnsent;
  c.BadInput = FBad;
  c.Delivered = FDelivered;
  c.NotDelivered = FNotDelivered - FNoNotice;
  c.NoNotification = FNoNotice;
  for (const auto& [line, n] : FNotices) c.Buffered += n.Buffered ? 1 : 0;
  return c;
}

long TSubmitFileRun::LinesLeft(const TResultCounts& Campaign) const {
  // Every line the results file names is one of the input's (a resumed run checked that).
  if (FInputRecords >= 0) return std::max(0L, FInputRecords - (Campaign.Lines() - Campaign.NotSent));
  return FInputEnded && !FReadFailed ? Campaign.NotSent : -1;
}

std::vector<double> TSubmitFileRun::AutoRateCurve() const {
  if (!FAutoRate) return {};
  std::lock_guard<std::mutex> guard(FAutoRate->Lock);
  return FAutoRate->Curve;
}

double TSubmitFileRun::AutoRateSettled() const {
  if (!FAutoRate) return 0;
  std::lock_guard<std::mutex> guard(FAutoRate->Lock);
  return FAutoRate->Controller.Settled();
}

namespace {

std::string RateText(double Rate) {
  char text[32];
  std::snprintf(text, sizeof text, Rate >= 100 ? "%.0f" : "%.1f", Rate);
  return text;
}

} // namespace

int TSubmitFileRun::Summary(const std::string& Stop, int Code) {
  const TResultCounts run = ThisRun();
  TResultCounts campaign = FPrior;
  campaign += run;
  const bool notifications = FOptions.NT != 0 || campaign.Delivered + campaign.NotDelivered +
                                                         campaign.NoNotification + campaign.Buffered > 0;
  if (FResuming) {
    FMessages << "campaign: " << CountsText(campaign, notifications) << '\n';
    FMessages << "this run: " << CountsText(run, notifications) << '\n';
  } else {
    FMessages << CountsText(run, notifications) << '\n';
  }
  if (FAutoRate) {
    std::lock_guard<std::mutex> guard(FAutoRate->Lock);
    const TRateController& c = FAutoRate->Controller;
    if (c.LastThrottledAt() > 0)
      FMessages << "rate: settled at " << RateText(c.Settled()) << "/s (--rate auto; the SMSC throttled at "
                << RateText(c.LastThrottledAt()) << "/s; " << Plural(c.ThrottlingRefusals(), "throttling refusal")
                << ", " << Plural(c.Decreases(), "slow-down") << ")\n";
    else
      FMessages << "rate: reached " << RateText(c.Current()) << "/s (--rate auto; no throttling refusal)\n";
  }
  const long left = LinesLeft(campaign);
  if (left != 0) {
    if (Stop == "interrupted") FMessages << "interrupted: ";
    FMessages << (left > 0 ? Plural(left, "input line") : std::string("the rest of the input")) << " not sent yet";
    if (FOptions.ResultsPath.empty() || FOptions.ResultsPath == "-")
      FMessages << "; the results went to standard output, so this run cannot be resumed\n";
    else
      FMessages << "; to send " << (left == 1 ? "it" : "them") << ":\n  " << ResumeCommand(FOptions) << '\n';
  } else if (Stop == "interrupted") {
    FMessages << "interrupted: every input line was sent\n";
  }
  try {
    WriteSummaryJson(Stop, Code, left);
  } catch (const EOutputFile& e) {
    FMessages << "error: " << e.Message() << '\n';
    if (Code == kExitOk || Code == kExitIncomplete) Code = kExitUsage;
  }
  return Code;
}

void TSubmitFileRun::WriteSummaryJson(const std::string& Stop, int Code, long Left) {
  if (!FSummaryFile) return;
  FSummaryWritten = true;
  TResultCounts campaign = FPrior;
  campaign += ThisRun();
  const bool toFile = !FOptions.ResultsPath.empty() && FOptions.ResultsPath != "-";
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - FStarted).count());
  std::string json = "{\n";
  json += "  \"command\": \"submit-file\",\n";
  json += "  \"input\": " + JsonString(FOptions.InputPath) + ",\n";
  json += "  \"results\": " + (toFile ? JsonString(FOptions.ResultsPath) : std::string("null")) + ",\n";
  json += std::string("  \"resumed\": ") + (FResuming ? "true" : "false") + ",\n";
  json += "  \"stop\": " + (Stop.empty() ? std::string("null") : JsonString(Stop)) + ",\n";
  json += "  \"exit_status\": " + std::to_string(Code) + ",\n";
  json += std::string("  \"seconds\": ") + seconds + ",\n";
  json += "  \"lines_left\": " + (Left >= 0 ? std::to_string(Left) : std::string("null")) + ",\n";
  json += "  \"resume_command\": " +
          (Left != 0 && toFile ? JsonString(ResumeCommand(FOptions)) : std::string("null")) + ",\n";
  if (FAutoRate) {
    std::lock_guard<std::mutex> guard(FAutoRate->Lock);
    const TRateController& c = FAutoRate->Controller;
    char rate[256];
    std::snprintf(rate, sizeof rate,
                  "  \"rate_auto\": {\"start\": %.1f, \"settled\": %.1f, \"throttled_at\": %.1f, "
                  "\"throttling_refusals\": %ld, \"slowdowns\": %ld},\n",
                  c.Options().Start, c.Settled(), c.LastThrottledAt(), c.ThrottlingRefusals(), c.Decreases());
    json += rate;
  }
  json += "  \"counts\": " + CountsJson(campaign) + ",\n";
  json += "  \"this_run\": " + CountsJson(ThisRun()) + "\n";
  json += "}\n";
  FSummaryFile->Write(json);
}

namespace {

// An argument as a POSIX shell reads it back: as it stands when it holds nothing the shell would
// take apart, else in single quotes (a quote inside ends them, is escaped and opens them again).
std::string ShellWord(const std::string& Word) {
  bool plain = !Word.empty();
  for (char c : Word)
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || std::string("_-./:=+,@%").find(c) != std::string::npos);
  if (plain) return Word;
  std::string quoted = "'";
  for (char c : Word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Number(double Value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", Value);
  return text;
}

} // namespace

std::string ResumeCommand(const TOptions& O) {
  std::vector<std::string> words = {"tavrel-cli"};
  const auto add = [&words](std::initializer_list<std::string> More) { words.insert(words.end(), More); };
  // A config file found by itself is found again; one named is named again.
  if (O.ConfigSource == "--config")
    for (const auto& path : O.ConfigPaths) add({"--config", path});
  for (const auto& set : O.SetArgs) add({"--set", set});
  add({"submit-file", O.InputPath, "--results", O.ResultsPath, "--resume"});
  if (O.ResendUnknown) add({"--resend-unknown"});
  const TOptions defaults;
  if (O.Window != defaults.Window) add({"--window", std::to_string(O.Window)});
  if (O.Rate > 0) add({"--rate", Number(O.Rate)});
  if (O.RateAuto) add({"--rate", "auto"});
  if (O.RateStart > 0) add({"--rate-start", Number(O.RateStart)});
  if (!O.From.empty()) add({"--from", O.From});
  if (O.NT != 0) add({"--nt", std::to_string(O.NT)});
  if (O.WaitSeconds >= 0) add({"--wait", Number(O.WaitSeconds)});
  if (O.PID != defaults.PID) add({"--pid", std::to_string(O.PID)});
  if (O.MCLs != defaults.MCLs) add({"--mcls", std::to_string(O.MCLs)});
  if (O.RPI != defaults.RPI) add({"--rpi", std::to_string(O.RPI)});
  if (O.ValidityHours > 0) add({"--validity", Number(O.ValidityHours)});
  if (O.RawText) add({"--encoding", "raw"});
  switch (O.RawText ? TEncodingChoice::Auto : O.Text.Encoding) {
    case TEncodingChoice::Auto: break;
    case TEncodingChoice::Gsm: add({"--encoding", "gsm"}); break;
    case TEncodingChoice::Ucs2: add({"--encoding", "ucs2"}); break;
    case TEncodingChoice::Latin1: add({"--encoding", "latin1"}); break;
    case TEncodingChoice::Binary: add({"--encoding", "binary"}); break;
  }
  if (O.Text.MaxParts != defaults.Text.MaxParts) add({"--max-parts", std::to_string(O.Text.MaxParts)});
  if (O.Text.Reference16) add({"--ref16"});
  switch (O.Input.Encoding) {
    case TInputEncoding::Utf8: break;
    case TInputEncoding::Latin1: add({"--input-encoding", "latin1"}); break;
    case TInputEncoding::Cp1252: add({"--input-encoding", "cp1252"}); break;
    case TInputEncoding::Utf16: add({"--input-encoding", "utf-16"}); break;
  }
  if (O.Input.Delimiter != defaults.Input.Delimiter)
    add({"--delimiter", O.Input.Delimiter == '\t' ? std::string("tab") : std::string(1, O.Input.Delimiter)});
  std::string command;
  for (const auto& w : words) command += (command.empty() ? "" : " ") + ShellWord(w);
  return command;
}

} // namespace tavrel::cli
