#include "tests/fault_matrix/matrix_run.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstdio>
#include <set>

#include "emi/hex.h"
#include "connection/logger.h"
#include "emi/delivery_items.h"
#include "emi/format.h"
#include "tests/fault_matrix/memory_probe.h"

namespace tavrel::matrix {

namespace {

constexpr const char* kUser = "4477";
constexpr const char* kPassword = "secret";
constexpr const char* kOriginator = "4915112345678";
constexpr int kFieldMsg = 20;  // data field of the message text in 51 and 52

// The identity a message text starts with: everything before the first ';'.
std::string Identity(const std::string& Text) { return Text.substr(0, Text.find(';')); }

std::string MessageOf(const TSimFrame& F) {
  try {
    return HexToStr(F.Field(kFieldMsg));
  } catch (...) {
    return {};
  }
}

} // namespace

// Counts the submissions the engine writes (from its transmit log lines) and, when verbose, shows
// every line. Lines come from any engine thread.
class TMatrixRun::TCountingLog : public TLogger {
public:
  TCountingLog(TComponent* Owner, std::atomic<long>& Submits, bool Verbose)
      : TLogger(Owner), FSubmits(Submits), FVerbose(Verbose) {}

protected:
  void DoOpen() override {}
  void DoClose() override {}
  std::string FormatLine(const std::string&, std::uint8_t Channel, const std::string& Text) override {
    if (Channel == LogChannelTx && Text.find("/O/51/") != std::string::npos) ++FSubmits;
    return "engine[" + std::to_string(Channel) + "] " + Text;
  }
  void WriteLine(const std::string& Line) override {
    if (FVerbose) std::fprintf(stderr, "%s\n", Line.c_str());
  }

private:
  std::atomic<long>& FSubmits;
  const bool FVerbose;
};

TMatrixRun::TMatrixRun(std::string Fault, const TRowOptions& Options, THostTiming Timing)
    : FFault(std::move(Fault)), FOptions(Options), FMemoryBoundKiB(Options.MemoryBoundKiB) {
  ResetPeak();
  FStartKiB = ResidentKiB();

  TSimConfig Config;
  Config.Users.push_back({kUser, kPassword});
  // What the host did not acknowledge comes again soon, and for long enough to outlast any fault.
  Config.ResendTimeoutMs = 1500;
  Config.MaxResends = 20;
  Config.RecordLimit = 1 << 20;  // the tally reads every frame of the row
  FSim = std::make_unique<TSmscSimulator>(Config);
  if (FOptions.Verbose) FSim->OnLog = [](const std::string& Line) { std::fprintf(stderr, "sim %s\n", Line.c_str()); };
  FSim->Start();

  FKeeper = MakeOwned<TEMISessionKeeper>(nullptr);
  TEMIClient* Engine = FKeeper->Engine();
  auto* Log = new TCountingLog(Engine, FSubmitsWritten, FOptions.Verbose);
  Log->Open();
  Engine->SetLogger(Log);
  Engine->SetParam("IP", "127.0.0.1");
  Engine->SetParam("PORT", std::to_string(FSim->Port()));
  Engine->SetParam("USER", kUser);
  Engine->SetParam("PASSWORD", kPassword);
  Engine->SetParam("REC_TIMEOUT", std::to_string(Timing.RecTimeout));
  Engine->SetParam("REPEAT_COUNT", std::to_string(Timing.RepeatCount));
  Engine->SetParam("REPEAT_TIMEOUT", std::to_string(Timing.RepeatTimeout));
  Engine->SetParam("ETX_TIMEOUT", std::to_string(Timing.ETXTimeout));
  // A broken link is found by the keepalive test after a second of silence and rebuilt a second later.
  Engine->SetParam("SMT_KEEPALIVE_INTERVAL", "1");
  Engine->SetParam("RECONNECT_TIMEOUT", "1");

  auto KeeperBefore = Engine->BeforeOpen;
  Engine->BeforeOpen = [this, KeeperBefore](TConnection* C) {
    ++FBeforeOpens;
    if (KeeperBefore) KeeperBefore(C);
  };
  auto KeeperAfter = Engine->AfterOpen;
  Engine->AfterOpen = [this, KeeperAfter](TConnection* C) {
    ++FOpens;
    if (KeeperAfter) KeeperAfter(C);
  };
  Engine->OnRxCommand = [this](TComponent*, std::uint8_t OT, std::uint8_t, bool Result, const std::string& Data) {
    if (!Result && OT == 53) ++FNotifications;
    if (Result || OT != 52) return;
    std::string Id;
    try {
      Id = Identity(DecodeDeliverySM(Data)->Msg);
    } catch (...) {
      Id = "(undecodable)";
    }
    ++FHanded[Id];
    if (FHostDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(FHostDelayMs));
  };
}

TMatrixRun::~TMatrixRun() {
  for (auto& T : FSideThreads)
    if (T.joinable()) T.join();
  FKeeper.reset();
  FSim->Stop();
}

void TMatrixRun::Open() {
  Guarded([this] { FKeeper->SetActive(true); });
}

void TMatrixRun::Close() {
  Guarded([this] { FKeeper->SetActive(false); });
}

bool TMatrixRun::Submit(bool Notify, std::size_t TextBytes) {
  std::string Text = "s" + std::to_string(++FNextSubmit) + ";";
  if (Text.size() < TextBytes) Text.append(TextBytes - Text.size(), 'x');
  TDateTime Stamp = 0;
  const std::uint8_t NT = Notify ? 7 : 0;  // 7: every kind of notification
  Guarded([&] { Stamp = FKeeper->Submit(std::string("+") + kRecipient, "", Text, false, 255, 0, NT, 0, 0); });
  if (Stamp != 0) {
    ++FSubmitsOk;
    return true;
  }
  ++FSubmitsFailed;
  Note("submit failed: " + FKeeper->LastErrorText());
  return false;
}

bool TMatrixRun::Pump(const std::function<bool()>& Pred, std::uint32_t Ms) { return FMain->RunUntil(Pred, Ms); }

std::string TMatrixRun::NewDeliveryId() { return "d" + std::to_string(++FNextDelivery); }

int TMatrixRun::Deliver(int N) { return SendDeliveries(NewDeliveryIds(N)); }

std::vector<std::string> TMatrixRun::NewDeliveryIds(int N) {
  std::vector<std::string> Ids;
  for (int I = 0; I < N; ++I) Ids.push_back(NewDeliveryId());
  return Ids;
}

int TMatrixRun::SendDeliveries(const std::vector<std::string>& Ids) {
  int Sent = 0;
  for (const auto& Id : Ids) {
    try {
      FSim->SendDeliverSM(kRecipient, kOriginator, Id + ";hello");
      ++Sent;
    } catch (...) {
      break;  // no client connection: the host has none either
    }
  }
  return Sent;
}

void TMatrixRun::Meanwhile(const std::function<void()>& Action) {
  std::atomic<bool> Done{false};
  std::thread Side([&] {
    try {
      Action();
    } catch (...) {
      // the link went away under the action: the row reports what the host saw
    }
    Done.store(true);
    FMain->Wake();
  });
  FMain->RunUntil([&] { return Done.load(); }, 0xFFFFFFFFu);
  Side.join();
}

void TMatrixRun::When(std::function<bool(const TSimFrame&)> Trigger, std::function<void()> Action) {
  const std::size_t From = FSim->FrameCount();
  FSideThreads.emplace_back([this, From, Trigger = std::move(Trigger), Action = std::move(Action)] {
    if (FSim->WaitForFrameFrom(From, Trigger, 20000) >= 0) Action();
  });
}

bool TMatrixRun::WaitAllHanded(std::uint32_t Ms) {
  return Pump([this] { return static_cast<int>(FHanded.size()) >= FNextDelivery; }, Ms);
}

void TMatrixRun::Expect(bool Ok, const std::string& Why) {
  if (!Ok) FExpectFailures.push_back(Why);
}

void TMatrixRun::Guarded(const std::function<void()>& Call) {
  {
    std::lock_guard<std::mutex> Guard(FWatchLock);
    FWatchDone = false;
  }
  std::atomic<bool> Fired{false};
  std::thread Watchdog([this, &Fired] {
    std::unique_lock<std::mutex> Guard(FWatchLock);
    const auto Done = [this] { return FWatchDone; };
    if (FWatchWake.wait_for(Guard, std::chrono::milliseconds(FOptions.HostBoundMs), Done)) return;
    Fired.store(true);
    Guard.unlock();
    // First the gentle way: the SMSC reads and answers again, and ends any half frame.
    FSim->ClearFaults();
    try {
      FSim->SendRaw(std::string(1, ETX));
    } catch (...) {
    }
    Guard.lock();
    if (FWatchWake.wait_for(Guard, std::chrono::milliseconds(5000), Done)) return;
    Guard.unlock();
    FSim->AbortConnections();
  });
  try {
    Call();
  } catch (const std::exception& E) {
    Note(std::string("error: ") + E.what());
  } catch (...) {
    Note("error: unknown");
  }
  {
    std::lock_guard<std::mutex> Guard(FWatchLock);
    FWatchDone = true;
  }
  FWatchWake.notify_all();
  Watchdog.join();
  if (Fired.load()) {
    FBlocked = true;
    Note("a host call blocked until the fault was taken away");
  }
}

TRowResult TMatrixRun::Finish() {
  TRowResult R;
  R.Fault = FFault;
  R.PeakGrowthKiB = PeakResidentKiB() > FStartKiB ? PeakResidentKiB() - FStartKiB : 0;
  // Whatever is still waiting in the engine is handed over by the close or the dispatch after it.
  PumpFor(200);
  for (auto& T : FSideThreads) T.join();
  Close();
  PumpFor(200);
  FSim->Stop();
  Tally(R);
  R.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStartTime).count();

  std::string Saw = std::to_string(FSubmitsOk) + "/" + std::to_string(FSubmitsOk + FSubmitsFailed) + " submits ok";
  if (FOpens > 1) Saw += ", " + std::to_string(FOpens - 1) + " reconnect" + (FOpens > 2 ? "s" : "");
  if (FNotifications > 0) Saw += ", " + std::to_string(FNotifications) + " notifications";
  if (FailedOpens() > 0) Saw += ", " + std::to_string(FailedOpens()) + " failed open" + (FailedOpens() > 1 ? "s" : "");
  std::set<std::string> Seen;
  for (const auto& N : FNotes)
    if (Seen.insert(N).second) Saw += "; " + N;
  R.HostSaw = Saw;
  R.HostBlocked = FBlocked;

  if (R.Lost > 0) R.Failures.push_back(std::to_string(R.Lost) + " acknowledged deliveries never reached the host");
  if (R.HandedTwice > 0) R.Failures.push_back(std::to_string(R.HandedTwice) + " deliveries handed twice");
  if (R.NeedlessRepeats > 0)
    R.Failures.push_back(std::to_string(R.NeedlessRepeats) + " submissions written again after being accepted");
  if (R.PeakGrowthKiB > FMemoryBoundKiB)
    R.Failures.push_back("memory grew by " + std::to_string(R.PeakGrowthKiB / 1024) + " MiB");
  if (FBlocked) R.Failures.push_back("the host was blocked");
  if (FExpectAll && R.NotArrived > 0)
    R.Failures.push_back(std::to_string(R.NotArrived) + " deliveries stalled (never reached the host)");
  for (const auto& F : FExpectFailures) R.Failures.push_back(F);
  return R;
}

void TMatrixRun::Tally(TRowResult& R) {
  const std::vector<TSimFrame> Frames = FSim->Frames();
  std::map<std::string, int> SentCopies;
  std::set<std::string> Acked;
  // Deliveries sent and not yet acknowledged, per (connection, TRN), oldest first: a result answers
  // the oldest (an SMSC may use a TRN again before the first is answered).
  std::map<std::pair<int, int>, std::deque<std::string>> Unanswered;
  // Submissions: per identity, the (connection, TRN, frame index) of each copy the SMSC received.
  struct TCopy {
    int Connection, TRN;
    std::size_t Index;
  };
  std::map<std::string, std::vector<TCopy>> Copies;
  std::vector<std::pair<std::size_t, const TSimFrame*>> SubmitAnswers;

  for (std::size_t I = 0; I < Frames.size(); ++I) {
    const TSimFrame& F = Frames[I];
    if (!F.Incoming && !F.Result && F.OT == 52) {
      const std::string Id = Identity(MessageOf(F));
      if (Id.empty() || Id[0] != 'd') continue;
      ++SentCopies[Id];
      auto& Queue = Unanswered[{F.Connection, F.TRN}];
      if (std::find(Queue.begin(), Queue.end(), Id) == Queue.end()) Queue.push_back(Id);  // not a resend
    } else if (F.Incoming && F.Result && F.OT == 52 && F.Valid && F.Field(0) == "A") {
      auto& Queue = Unanswered[{F.Connection, F.TRN}];
      if (!Queue.empty()) {
        Acked.insert(Queue.front());
        Queue.pop_front();
      }
    } else if (F.Incoming && !F.Result && F.OT == 51) {
      ++R.SubmitsReceived;
      const std::string Id = Identity(MessageOf(F));
      Copies[Id].push_back({F.Connection, F.TRN, I});
    } else if (!F.Incoming && F.Result && F.OT == 51 && F.Valid && F.Field(0) == "A") {
      ++R.SubmitsAccepted;
      SubmitAnswers.push_back({I, &F});
    }
  }
  // Deliveries written by hand (never sent through the simulator's own delivery) still count as sent
  // once each, so that one the host never saw shows as not arrived.
  for (int N = 1; N <= FNextDelivery; ++N) SentCopies.try_emplace("d" + std::to_string(N), 0);

  R.DeliveriesSent = static_cast<long>(SentCopies.size());
  for (const auto& [Id, Copies] : SentCopies) {
    const auto H = FHanded.find(Id);
    const int Handed = H == FHanded.end() ? 0 : H->second;
    if (Acked.count(Id)) ++R.Acknowledged;
    if (Handed > 0) ++R.Handed;
    if (Handed > std::max(Copies, 1)) ++R.HandedTwice;
    if (Handed == 0 && Acked.count(Id)) ++R.Lost;
    if (Handed == 0) ++R.NotArrived;
  }
  R.SubmitsWritten = FSubmitsWritten.load();

  // A copy is needless when the SMSC had already accepted the one before it: it had written a
  // positive answer to it (same connection and TRN) before this copy arrived.
  for (const auto& [Id, List] : Copies) {
    for (std::size_t K = 1; K < List.size(); ++K) {
      const TCopy& Prev = List[K - 1];
      bool PrevAccepted = false;
      for (const auto& [Index, Answer] : SubmitAnswers)
        if (Index > Prev.Index && Index < List[K].Index && Answer->Connection == Prev.Connection &&
            Answer->TRN == Prev.TRN)
          PrevAccepted = true;
      if (PrevAccepted && !FAllowLateRepeats) ++R.NeedlessRepeats;
    }
  }
}

} // namespace tavrel::matrix
