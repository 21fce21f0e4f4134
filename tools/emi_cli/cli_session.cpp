#include "tools/emi_cli/cli_session.h"

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>

#include "connection/client_socket_connection.h"
#include "emi/hex.h"
#include "connection/logger.h"
#include "emi/delivery_items.h"
#include "emi/emi_client.h"
#include "emi/operations.h"
#include "emi/emi_error.h"
#include "emi/format.h"
#include "emi/smsc_address.h"
#include "emi/submit_fields.h"
#include "emi/text/udh.h"
#include "emi/text/visible_text.h"
#include "platform/dispatcher.h"
#include "platform/exceptions.h"
#include "tools/emi_cli/error_words.h"
#include "tools/emi_cli/report.h"
#include "tools/emi_cli/submit_file.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavrel::cli {

namespace {

std::string FormatDateTime(TDateTime dt) {
  if (dt == 0) return "-";
  int y, mo, d, h, mi, s, ms;
  DecodeDate(dt, y, mo, d);
  DecodeTime(dt, h, mi, s, ms);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  return text;
}

// Prints the engine's log lines (the frame trace, the password masked by the engine); they come from
// the main and the reader thread, one at a time under the logger's lock. To a stream (-v: standard
// error) and to a file (--log), or both.
class TPrintLogger : public TLogger {
public:
  TPrintLogger(TComponent* owner, std::ostream* out, std::ostream* file, std::mutex& outLock)
      : TLogger(owner), FOut(out), FFile(file), FOutLock(outLock) {}

protected:
  void DoOpen() override {}
  void DoClose() override {}
  std::string FormatLine(const std::string&, std::uint8_t aChannel, const std::string& aText) override {
    static const char* const names[] = {"log", "sent", "received", "error"};
    return std::string(aChannel < 4 ? names[aChannel] : "log") + ": " + aText;
  }
  // A frame the SMSC wrote may hold any byte: shown as escapes, never written to the terminal raw.
  void WriteLine(const std::string& S) override {
    const std::string line = VisibleText(S);
    std::lock_guard<std::mutex> guard(FOutLock);
    if (FOut != nullptr) *FOut << line << std::endl;
    if (FFile != nullptr) *FFile << line << std::endl;
  }

private:
  std::ostream* FOut;    // null: not shown
  std::ostream* FFile;   // null: not written
  std::mutex& FOutLock;  // shared with the delivery printer: lines never interleave
};

// The --log file: the trace holds numbers and texts, so it is the user's alone (0600), and it is
// never written through a link another user planted. Appended to, so that runs follow each other.
std::unique_ptr<std::ofstream> OpenLogFile(const std::string& path) {
#ifndef _WIN32
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw Exception("cannot write the log file '" + path + "': " + std::strerror(errno));
  struct stat st {};
  const bool own = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
  ::close(fd);
  if (!own) throw Exception("the log file '" + path + "' is not a regular file of yours that only you can write");
#endif
  auto file = std::make_unique<std::ofstream>(path, std::ios::app | std::ios::binary);
  if (!*file) throw Exception("cannot write the log file '" + path + "'");
  return file;
}

// The message a submit sends: --text as UTF-8 text (unless --encoding raw), --hex as octets.
TSubmitMessage SubmitMessageOf(const TOptions& o) {
  TSubmitMessage m = MessageSettingsOf(o);
  m.TargetNumber = o.To;
  m.SourceNumber = o.From;
  m.Msg = o.Binary ? HexToStr(o.Message) : o.Message;
  m.Binary = o.Binary;
  m.EncodeText = m.EncodeText && !o.Binary;
  return m;
}

// A notification's Dst in words: 0 delivered, 1 buffered (a final one follows), 2 not delivered.
std::string NotificationWords(int status, int reason) {
  switch (status) {
    case 0: return "delivered";
    case 1: return "buffered";
    case 2: return "not delivered: reason " + std::to_string(reason);
    default: return "unknown status " + std::to_string(status);
  }
}

// What submit --nt waits for: the final notification of each part it submitted (matched by the
// recipient as the SMSC echoes it and the part's time stamp), or, when only "not delivered" and
// "buffered" were asked for, a "not delivered" one. Main thread only.
struct TSubmitNotices {
  std::string Recipient;               // as it went out
  std::vector<std::string> Stamps;     // the parts' SMSC time stamps, formatted
  std::vector<int> Final;              // per part: -1 none yet, else the final Dst (0 or 2)
  std::vector<int> Reason;
  bool WaitForDelivery = false;        // NT asked for "delivered" (1): every part's final status counts

  // True when the notification was one of ours.
  // The SMSC may echo the recipient with or without its international "+": the digits decide.
  static std::string Digits(const std::string& number) {
    std::string d;
    for (char c : number)
      if (c >= '0' && c <= '9') d += c;
    return d;
  }
  struct TNotice {
    std::string Recipient, Stamp;
    int Status, Reason;
  };
  // A notification may overtake the answer to its own submission (the engine hands it over while
  // the command still waits): kept until the part it is about has its time stamp.
  std::vector<TNotice> Early;

  // True when the notification was one of ours, or may turn out to be.
  bool Take(const TRetrieveDeliveryNotificationItem& item) {
    TNotice n{Digits(item.TargetNumber), FormatDateTime(item.SCTS), item.Status, item.ReasonCode};
    if (n.Recipient != Digits(Recipient)) return false;
    if (!Match(n) && Early.size() < 100) Early.push_back(n);
    return true;
  }
  void AddPart(const std::string& stamp) {
    Stamps.push_back(stamp);
    Final.push_back(-1);
    Reason.push_back(0);
    for (auto it = Early.begin(); it != Early.end();) it = Match(*it) ? Early.erase(it) : it + 1;
  }
  bool Match(const TNotice& n) {
    for (std::size_t i = 0; i < Stamps.size(); ++i) {
      if (Stamps[i] != n.Stamp || Final[i] >= 0) continue;
      if (n.Status == 0 || n.Status == 2) {
        Final[i] = n.Status;
        Reason[i] = n.Reason;
      }
      return true;
    }
    return false;
  }
  bool AnyNotDelivered() const {
    for (int f : Final)
      if (f == 2) return true;
    return false;
  }
  bool Done() const {
    if (AnyNotDelivered()) return true;
    for (int f : Final)
      if (f < 0) return false;
    return true;
  }
};

// Everything a delivery or notification carries was chosen by whoever sent it (or by the SMSC): it
// is shown with its control characters as escapes, so that it cannot steer the terminal or forge a
// line of ours, unless --raw asks for the text as it came.
void PrintCommand(std::ostream& out, std::uint8_t ot, std::uint8_t trn, bool result, const std::string& data,
                  bool raw) {
  const auto shown = [raw](const std::string& s) { return raw ? s : VisibleText(s); };
  if (!result && ot == kOpDeliver) {
    // The text decoded by MT and DCS, in UTF-8; binary data in hexadecimal; a part of a long message
    // says which.
    const auto item = DecodeDeliverySM(data);
    const bool binary = item->Encoding == TTextEncoding::Binary;
    TConcatInfo part;
    const bool isPart = !item->Udh.empty() && FindConcat(item->Udh, part);
    out << "message from " << shown(item->SourceNumber) << " to " << shown(item->TargetNumber) << " at "
        << FormatDateTime(item->SCTS) << " (" << EncodingName(item->Encoding)
        << (isPart ? ", part " + std::to_string(part.Sequence) + "/" + std::to_string(part.Total) + " ref " +
                         std::to_string(part.Reference)
                   : std::string())
        << ")" << (binary ? " " + StrToHex(item->Text) : std::string()) << ": "
        << (binary ? std::string() : shown(item->Text)) << std::endl;
  } else if (!result && ot == kOpNotify) {
    const auto item = DecodeDeliveryNotification(data);
    out << "notification for " << shown(item->SourceNumber) << " about " << shown(item->TargetNumber) << ": "
        << NotificationWords(item->Status, item->ReasonCode) << " (status " << int(item->Status) << " reason "
        << int(item->ReasonCode) << ") submitted " << FormatDateTime(item->SCTS) << " delivered "
        << FormatDateTime(item->DSCTS) << std::endl;
  } else {
    out << (result ? "result" : "operation") << " " << int(ot) << " trn " << int(trn) << ": " << shown(data)
        << std::endl;
  }
}

constexpr double kDefaultNoticeWaitSeconds = 30;

// Serves the main thread (which takes the notifications) until the final ones are in, the wait is
// over or the user stops; then says how it ended. Exit status 0 only when the message was delivered
// (or, when "delivered" was not asked for, no "not delivered" came).
int WaitForNotices(TDispatcher& main, TSubmitNotices& notices, double seconds, const std::atomic<bool>& stop,
                   std::ostream& out, std::mutex& outLock) {
  const TTick start = GetTickCount32();
  const auto over = [&] {
    return notices.Done() || stop.load() || TickDiff(GetTickCount32(), start) >= seconds * 1000;
  };
  while (!over()) main.RunUntil(over, 200);
  main.ProcessMessages();
  std::lock_guard<std::mutex> guard(outLock);
  if (notices.AnyNotDelivered()) {
    for (std::size_t i = 0; i < notices.Final.size(); ++i)
      if (notices.Final[i] == 2)
        out << "not delivered" << (notices.Final.size() > 1 ? " (part " + std::to_string(i + 1) + ")" : "")
            << ": reason " << notices.Reason[i] << std::endl;
    return kExitIncomplete;
  }
  if (notices.Done() && notices.WaitForDelivery) {
    out << "delivered" << std::endl;
    return kExitOk;
  }
  if (!notices.WaitForDelivery) return kExitOk;  // no "not delivered" came, and nothing else was asked
  char waited[32];
  std::snprintf(waited, sizeof waited, "%g", seconds);
  out << (stop.load() ? "stopped before the final notification came" : std::string("no final notification within ") + waited + " s")
      << std::endl;
  return kExitIncomplete;
}

// Whatever the session acknowledged reaches the host before the command ends: the close hands the
// parts of long messages it still holds over to the backlog, and the SMSC will never send an
// acknowledged operation again. The engine's own hand-off would only come at a later dispatch,
// which an ending command never runs.
void CloseAndHandOver(TEMIClient& engine) {
  try {
    engine.Close();
  } catch (const std::exception&) {
    // A close that fails has still stopped acknowledging: what the backlog holds goes out below.
  }
  engine.DispatchReceived(false, true);
}

} // namespace

int RunCommand(const TOptions& o, std::ostream& out, std::ostream& err, const std::atomic<bool>& stop) {
  for (const auto& warning : o.Warnings) err << "warning: " << warning << std::endl;
  if (o.Verbose)
    err << "config: " << (o.ConfigPaths.empty() ? std::string("none") : o.ConfigPaths.front() + " (" + o.ConfigSource + ")")
        << std::endl;
  if (o.Command == TCommand::Report) return RunReport(o, out, err);  // reads a file, connects to nothing
  // What the session cannot do without is named before anything connects.
  if (!(o.Command == TCommand::SubmitFile && o.Check)) {
    if (o.Params.Value("PORT").empty()) {
      err << "error: no PORT: name the SMSC's port in the config file (PORT=...), with TAVREL_PORT or "
             "--set PORT=..."
          << std::endl;
      return kExitUsage;
    }
    if (!o.Params.Value("USER").empty() && o.Params.Value("PASSWORD").empty()) {
      err << "error: no PASSWORD for USER " << VisibleText(o.Params.Value("USER"))
          << ": put PASSWORD=... in the config file (chmod 600) or set TAVREL_PASSWORD" << std::endl;
      return kExitUsage;
    }
  }
  // submit-file: the input and the results file are checked before connecting.
  std::unique_ptr<TSubmitFileRun> fileRun;
  if (o.Command == TCommand::SubmitFile) {
    try {
      if (o.Check) return CheckInputFile(o, std::cin, out);
      fileRun = std::make_unique<TSubmitFileRun>(o, o.StdIn != nullptr ? *o.StdIn : std::cin, err);
    } catch (const Exception& e) {
      err << "error: " << e.Message() << std::endl;
      return kExitUsage;
    }
  }
  auto main = TDispatcher::ForCurrentThread();
  std::mutex outLock;  // guards out between the log (any thread) and the main thread's prints

  // submit-file writes its results on out (unless to a file): everything else goes to err then.
  const bool toFile = o.Command == TCommand::SubmitFile;
  std::ostream& info = toFile ? err : out;

  std::unique_ptr<TSubmitNotices> notices;  // submit --nt: what it waits for
  if (o.Command == TCommand::Submit && o.NT != 0) {
    notices = std::make_unique<TSubmitNotices>();
    notices->WaitForDelivery = (o.NT & 1) != 0;
  }
  auto engine = MakeOwned<TEMIClient>(nullptr);
  auto* transport = new TClientSocketConnection(engine.get());
  engine->SetComDevice(transport);
  engine->SetParams(o.Params);
  std::unique_ptr<std::ofstream> logFile;
  if (!o.LogPath.empty()) {
    try {
      logFile = OpenLogFile(o.LogPath);
    } catch (const Exception& e) {
      err << "error: " << e.Message() << std::endl;
      return kExitUsage;
    }
  }
  if (o.Verbose || logFile) {
    auto* logger = new TPrintLogger(engine.get(), o.Verbose ? &err : nullptr, logFile.get(), outLock);
    logger->Open();
    engine->SetLogger(logger);
  }
  engine->OnRxCommand = [&](TComponent*, std::uint8_t ot, std::uint8_t trn, bool result, const std::string& data) {
    std::lock_guard<std::mutex> guard(outLock);
    try {
      if (fileRun && !result && ot == kOpNotify && fileRun->OnNotification(*DecodeDeliveryNotification(data)))
        return;
      if (notices && !result && ot == kOpNotify) notices->Take(*DecodeDeliveryNotification(data));
      PrintCommand(info, ot, trn, result, data, o.RawOutput);
    } catch (const std::exception& e) {
      info << "operation " << int(ot) << " trn " << int(trn) << " (unreadable: " << VisibleText(e.what())
           << "): " << (o.RawOutput ? data : VisibleText(data)) << std::endl;
    }
  };

  TErrorContext context;
  context.Address = engine->Param("IP").empty() ? "127.0.0.1" : engine->Param("IP");
  context.Port = engine->ParamInt("PORT", 0);
  context.Connecting = true;
  context.Operation = engine->Param("USER").empty() ? "keepalive" : "login";
  auto started = std::chrono::steady_clock::now();
  try {
    ApplySmscAddress(*engine, *transport, context.Address);
    engine->SetETXTimeout(engine->ParamInt("ETX_TIMEOUT", 1000));
    engine->SetRecTimeout(engine->ParamInt("REC_TIMEOUT", 3000));
    engine->SetRepeatCount(engine->ParamInt("REPEAT_COUNT", 2));
    engine->SetRepeatTimeout(engine->ParamInt("REPEAT_TIMEOUT", 500));
    context.Attempts = engine->Param("USER").empty() ? engine->RepeatCount() : 1;  // the login is tried once
    engine->Open();
    context.Connecting = false;
    context.Attempts = engine->RepeatCount();
    started = std::chrono::steady_clock::now();

    int code = 0;
    double listenSeconds = 0;
    switch (o.Command) {
      case TCommand::Submit: {
        context.Operation = "submission";
        const std::vector<std::string> parts = BuildSubmitDataParts(*engine, SubmitMessageOf(o));
        if (notices) notices->Recipient = FromSMSCAddress(engine->ToSMSCAddress(o.To));
        for (std::size_t i = 0; i < parts.size(); ++i) {
          const TDateTime stamp = engine->SubmitData(parts[i]);
          std::lock_guard<std::mutex> guard(outLock);
          out << "submitted" << (parts.size() > 1 ? " part " + std::to_string(i + 1) + "/" + std::to_string(parts.size()) : "")
              << ": SMSC time stamp " << FormatDateTime(stamp) << std::endl;
          if (notices) notices->AddPart(FormatDateTime(stamp));
        }
        if (notices) {
          code = WaitForNotices(*main, *notices, o.WaitSeconds < 0 ? kDefaultNoticeWaitSeconds : o.WaitSeconds,
                                stop, out, outLock);
          break;
        }
        listenSeconds = o.WaitSeconds < 0 ? 0 : o.WaitSeconds;
        break;
      }
      case TCommand::Test: {
        context.Operation = "connection test";
        const bool ok = engine->TestConnection();
        std::lock_guard<std::mutex> guard(outLock);
        out << (ok ? "connection test: ok" : "connection test: failed") << std::endl;
        code = ok ? kExitOk : kExitIncomplete;
        break;
      }
      case TCommand::Listen:
        listenSeconds = o.ListenSeconds == 0 ? -1 : o.ListenSeconds;
        break;
      case TCommand::SubmitFile: {
        context.Operation = "submission";
        code = fileRun->Run(*engine, stop);
        break;
      }
      case TCommand::None:
      case TCommand::Report:  // answered before connecting
        break;
    }

    // Deliveries reach OnRxCommand through this thread's loop.
    const TTick start = GetTickCount32();
    auto elapsedDone = [&] {
      return stop.load() || (listenSeconds >= 0 && TickDiff(GetTickCount32(), start) >= listenSeconds * 1000);
    };
    while (!elapsedDone()) main->RunUntil(elapsedDone, 200);
    main->ProcessMessages();
    CloseAndHandOver(*engine);
    return code;
  } catch (const std::exception& e) {
    context.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    err << "error: " << VisibleText(ExplainError(e, context)) << std::endl;
    CloseAndHandOver(*engine);
    if (context.Connecting) return kExitConnect;
  }
  return kExitIncomplete;
}

} // namespace tavrel::cli
