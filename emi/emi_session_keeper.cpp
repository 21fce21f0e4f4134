#include "emi/emi_session_keeper.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "connection/connect_error.h"
#include "emi/smsc_address.h"

namespace tavrel {

namespace {

constexpr std::uint32_t kTimerIntervalMs = 200;
constexpr int kRetryPauseMs = 200;      // before a submission's second attempt
constexpr int kReconnectPauseMs = 500;  // between dropping a connection and opening a new one

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Counts one keeper operation for its length.
class TOperation {
public:
  explicit TOperation(int& depth) : FDepth(depth) { ++FDepth; }
  TOperation(const TOperation&) = delete;
  TOperation& operator=(const TOperation&) = delete;
  ~TOperation() { --FDepth; }

private:
  int& FDepth;
};

} // namespace

TEMISessionKeeper::TEMISessionKeeper(TComponent* owner) : TComponent(owner) {
  FKeepAliveTimer = new TTimer(this);
  FKeepAliveTimer->SetEnabled(false);
  FKeepAliveTimer->SetInterval(kTimerIntervalMs);
  FKeepAliveTimer->OnTimer = [this](TTimer*) { HandleTimer(); };

  FEngine = new TEMIClient(this);
  FTransport = new TClientSocketConnection(FEngine);
  FEngine->SetComDevice(FTransport);
  FTransport->BeforeOpen = [this](TConnection*) { HandleDeviceBeforeOpen(); };
  FEngine->BeforeOpen = [this](TConnection*) { HandleEngineBeforeOpen(); };
  FEngine->AfterOpen = [this](TConnection*) {
    FReconnectPending = false;
    FBackoff.Opened(GetTickCount32(), FReopening);
  };
}

void TEMISessionKeeper::SetActive(bool value) {
  TOperation operation(FOperationDepth);
  if (!value) FReconnectPending = false;
  // The host's own open or close: the sessions before it no longer count.
  if (value != FEngine->Active()) FBackoff.Reset();
  try {
    FEngine->SetActive(value);
  } catch (...) {
    // A reconnect still pending keeps its pace from this open on.
    if (value) FBackoff.OpenFailed(FLastOpenTick);
    throw;
  }
  if (!Designing()) FKeepAliveTimer->SetEnabled(value);
}

void TEMISessionKeeper::HandleEngineBeforeOpen() {
  if (Designing()) return;
  FLastOpenTick = GetTickCount32();
  FReconnectTimeout = FEngine->ParamInt("RECONNECT_TIMEOUT", 60);
  // Every failed reconnect waits the same RECONNECT_TIMEOUT; the keeper never gives up.
  const std::uint32_t pause =
      FReconnectTimeout > 0 ? static_cast<std::uint32_t>(std::min(FReconnectTimeout, 2000000)) * 1000 : 0;
  FBackoff.SetPacing({pause, pause, 0, FShortSessionMs});
  FEngine->SetETXTimeout(FEngine->ParamInt("ETX_TIMEOUT", 1000));
  FEngine->SetRecTimeout(FEngine->ParamInt("REC_TIMEOUT", 3000));
  FEngine->SetRepeatCount(FEngine->ParamInt("REPEAT_COUNT", 2));
  FEngine->SetRepeatTimeout(FEngine->ParamInt("REPEAT_TIMEOUT", 500));
  // Every session starts on a freshly made TCP connection. The transport is then open before the
  // engine's own open, so closing the engine later leaves it open.
  FTransport->Close();
  FTransport->Open();
}

void TEMISessionKeeper::HandleDeviceBeforeOpen() {
  if (Designing()) return;
  ApplySmscAddress(*FEngine, *FTransport);
}

void TEMISessionKeeper::CheckReconnect() {
  if (FReconnectPending && FBackoff.RemainingMs(GetTickCount32()) == 0) Reopen();
}

void TEMISessionKeeper::Reopen() {
  struct TReopening {
    bool& Flag;
    explicit TReopening(bool& flag) : Flag(flag) { Flag = true; }
    ~TReopening() { Flag = false; }
  } reopening(FReopening);
  try {
    FEngine->Open();
  } catch (...) {
    FTransport->Close();
    // Paced from the start of this open: one open every RECONNECT_TIMEOUT.
    FBackoff.OpenFailed(FLastOpenTick);
    if (FReconnectTimeout != 0) FReconnectPending = true;
    throw;
  }
}

void TEMISessionKeeper::EnsureConnected(bool Check) {
  TClientSocket* socket = FTransport->Socket();
  const bool broken = socket != nullptr && !socket->Connected();
  if (!broken) {
    if (!Check) return;
    if (FEngine->TestConnection()) return;
  }
  // The SMSC closed the link or no longer answers. (A link the keeper dropped itself, for a retry,
  // has had its session ended already, as no failure.)
  const bool failed = FBackoff.Ended(GetTickCount32(), true);
  FEngine->Close();
  FTransport->Close();
  if (failed) {
    // As after a failed open: the timer opens again once the pause is over.
    std::string next = "no reconnecting (RECONNECT_TIMEOUT=0)";
    if (FReconnectTimeout != 0) {
      FReconnectPending = true;
      next = "the next login in " + std::to_string((FBackoff.RemainingMs(GetTickCount32()) + 999) / 1000) + " s";
    }
    throw EComError(ShortSessionText(FBackoff.LastSessionMs()) + "; " + next);
  }
  SleepMs(kReconnectPauseMs);
  Reopen();
}

void TEMISessionKeeper::HandleTimer() {
  // Inside a running operation (its caller pumps messages in a handler) the link is that
  // operation's: this tick leaves it alone.
  if (InOperation()) return;
  TOperation operation(FOperationDepth);
  // No overlapping ticks, even while a reconnect below waits.
  FKeepAliveTimer->SetEnabled(false);
  try {
    CheckReconnect();
    const int interval = FEngine->ParamInt("SMT_KEEPALIVE_INTERVAL", 300);
    if (FEngine->Active() && interval != 0 &&
        static_cast<std::int64_t>(TickDiff(GetTickCount32(), FEngine->LastActivity())) >
            static_cast<std::int64_t>(interval) * 1000)
      EnsureConnected(true);
  } catch (...) {
    // The next tick tries again; CheckReconnect paces the reconnects.
  }
  FKeepAliveTimer->SetEnabled(true);
}

TDateTime TEMISessionKeeper::Submit(const std::string& TargetNumber, const std::string& SourceNumber,
                                    const std::string& Msg, bool Binary, std::uint8_t MCLs, std::uint8_t PID,
                                    std::uint8_t NT, std::uint8_t RPI, TDateTime Validity) {
  return SubmitMessage(MakeSubmitMessage(TargetNumber, SourceNumber, Msg, Binary, MCLs, PID, NT, RPI, Validity));
}

TDateTime TEMISessionKeeper::SubmitMessage(const TSubmitMessage& Message) {
  const bool nested = InOperation();
  TOperation operation(FOperationDepth);
  std::size_t part = 0;
  try {
    // Built once: a retried part keeps its concatenation reference.
    const std::vector<std::string> parts = BuildSubmitDataParts(*FEngine, Message);
    TDateTime first = 0;
    for (; part < parts.size(); ++part) {
      auto submit = [&] { return FEngine->SubmitData(parts[part]); };
      TDateTime stamp = 0;
      if (nested) {
        stamp = submit();
      } else {
        CheckReconnect();
        EnsureConnected(false);
        bool firstFailed = false;
        try {
          stamp = submit();
        } catch (...) {
          // Whatever the reason, a refusal included: drop the connection and try once more on a new one.
          firstFailed = true;
        }
        if (firstFailed) {
          if (TClientSocket* socket = FTransport->Socket()) {
            // A link still up is the keeper's to drop: that ends the session on no failure of the SMSC.
            if (socket->Connected()) FBackoff.Ended(GetTickCount32(), false);
            socket->Disconnect();
          }
          SleepMs(kRetryPauseMs);
          EnsureConnected(false);
          stamp = submit();
        }
      }
      if (part == 0) first = stamp;
    }
    return first;
  } catch (const std::exception& e) {
    FLastErrorText = e.what();
  } catch (...) {
    FLastErrorText = "Unknown error";
  }
  if (part > 0) FLastErrorText = "part " + std::to_string(part + 1) + ": " + FLastErrorText;
  return 0;
}

bool TEMISessionKeeper::TestConnection() {
  const bool nested = InOperation();
  TOperation operation(FOperationDepth);
  try {
    if (!nested) CheckReconnect();
  } catch (...) {
    return false;
  }
  return FEngine->TestConnection();
}

} // namespace tavrel
