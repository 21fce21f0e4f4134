/*
 * Runs an SMSC for tests: an accept thread takes clients, each connection's reader hands its bytes
 * to OnChunk, and a scheduler thread does whatever is late or periodic. A received frame goes
 * through HandleFrame, Decide and, for submits, DecideSubmit, which settle the answer before the
 * frame is recorded; SendAnswer then writes it now or schedules it. Operations of the simulator's
 * own go through SendOperation, which keeps them pending and sends them again until a result comes
 * or the resends run out. The public class forwards to TImpl, where the fault settings share
 * FFaultLock.
 */
#include "tools/smsc_sim/smsc_simulator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "emi/hex.h"
#include "emi/format.h"
#include "emi/frame_reader.h"
#include "platform/exceptions.h"
#include "platform/socket.h"
#include "tools/smsc_sim/sim_connection.h"
#include "tools/smsc_sim/sim_frame_record.h"
#include "tools/smsc_sim/sim_scheduler.h"
#include "tools/smsc_sim/sim_submit_faults.h"
#include "tools/smsc_sim/sim_submit_text.h"
#include "tools/smsc_sim/sim_wire.h"

namespace tavrel {

namespace {

// How long one accept waits: the longest Stop waits for the accept thread, and how often finished
// connections are reaped (the socket layer has no way to wake a blocked accept).
constexpr std::uint32_t AcceptSliceMs = 200;
// Pause between the pieces of a split frame, so that they leave as separate TCP segments.
constexpr std::uint32_t SplitGapMs = 20;
// Bound on how long AbortConnections waits for the readers to reset their sockets.
constexpr std::uint32_t AbortWaitMs = 5000;

// Milliseconds on the steady clock, for the idle time-out.
std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// 30, 31, 51 and 60 are served when a client sends them. 52 and 53 are only originated here; as
// operations from a client they fall to the default case in Decide and are refused as not
// supported.
constexpr int OTSubmitSimple = 30;
constexpr int OTAlert = 31;
constexpr int OTSubmit = 51;
constexpr int OTDeliver = 52;
constexpr int OTNotify = 53;
constexpr int OTLogin = 60;

// NakCheckSum is used for a bad checksum alone; every other failed receive check is answered with
// NakSyntax.
constexpr int NakCheckSum = 1;
constexpr int NakSyntax = 2;
constexpr int NakNotSupported = 3;
constexpr int NakAuthentication = 7;

// The answers of the read being handled on this (a connection's reader) thread: written together
// when the read has been handled.
struct TAnswerBatch {
  // WriteFrame compares this with its own connection, so that a frame for another client, written
  // from this reader thread, does not slip into the wrong batch.
  TSimConnection* Connection = nullptr;
  std::vector<std::string> Frames;
  // What has to wait for the answers, such as scheduling a notification; OnChunk runs these after
  // the joined write has succeeded.
  std::vector<std::function<void()>> After;
};
// Null on the scheduler thread and on callers' threads, whose frames therefore go straight to the
// socket. Being per thread it needs no lock.
thread_local TAnswerBatch* tBatch = nullptr;

// A TRN or OT: one to three decimal digits (two on a correct frame); -1 otherwise.
int HeaderNumber(const std::string& S) {
  // The length limit also keeps V at 999 or less, so it cannot overflow. "52" gives 52, "5a" and
  // an empty field give -1.
  if (S.empty() || S.size() > 3) return -1;
  int V = 0;
  for (char C : S) {
    if (C < '0' || C > '9') return -1;
    V = V * 10 + (C - '0');
  }
  return V;
}

std::string ClockText(TDateTime DT) {
  int H, M, S, MS;
  DecodeTime(DT, H, M, S, MS);
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "%.2d:%.2d:%.2d.%.3d", H, M, S, MS);
  return Buf;
}

std::string TwoDigits(int V) {
  char Buf[16];
  std::snprintf(Buf, sizeof Buf, "%.2d", V);
  return Buf;
}

// The client's IP address without the port: the account of a client that has not logged in.
std::string PeerAddress(const std::string& Peer) {
  // The last colon is the one before the port. The port has to go because it differs per
  // connection: with it, two connections of one client would count as two accounts and each get
  // the full rate.
  const auto Colon = Peer.rfind(':');
  return Colon == std::string::npos ? Peer : Peer.substr(0, Colon);
}

std::string LimitsText(const TSimAccountLimits& L) {
  // Zero or less reads as "none", except for the delay, which is shown as a number. A rate of 10
  // alone gives "rate 10/s, window none, sessions none, answer delay 0 ms".
  const auto Or = [](int V, const std::string& Text) { return V > 0 ? Text : std::string("none"); };
  return "rate " + Or(L.Rate, std::to_string(L.Rate) + "/s") + ", window " +
         Or(L.Window, std::to_string(L.Window) + (L.WindowSilent ? " (silent)" : " (NAK 04)")) + ", sessions " +
         Or(L.Sessions, std::to_string(L.Sessions)) + ", answer delay " + std::to_string(L.AnswerDelayMs) + " ms";
}

bool AnyLimit(const TSimAccountLimits& L) {
  return L.Rate > 0 || L.Window > 0 || L.Sessions > 0 || L.AnswerDelayMs > 0;
}

// A frame as recorded: its text, whether it passes the receive checks, and its header read from the
// text itself, so that a corrupted frame still says which TRN and OT it carried.
TSimFrame DescribeFrame(const std::string& Wire, bool Incoming, int Connection, TFrameVerdict& Verdict) {
  TSimFrame F;
  F.Time = Now();
  F.Incoming = Incoming;
  F.Connection = Connection;
  // Drops the first and last byte, STX and ETX. The size test keeps the subtraction from wrapping
  // around on a frame shorter than two bytes, which gets an empty text and so no readable TRN or
  // OT.
  F.Text = Wire.size() >= 2 ? Wire.substr(1, Wire.size() - 2) : std::string();
  std::string Body;
  Verdict = ValidateFrame(Wire, Body);
  F.Valid = Verdict == TFrameVerdict::Ok;
  F.TRN = HeaderNumber(GetField(F.Text, 0));
  F.OT = HeaderNumber(GetField(F.Text, 3));
  // False means only "not a result": a damaged type field also ends up here, which is why Decide
  // tests for "O" again before it answers.
  F.Result = GetField(F.Text, 2) == "R";
  return F;
}

} // namespace

// Shared by the accept thread, the connections' readers, the scheduler thread and the callers of
// the public class. FConfig is const and is read without a lock. Where locks nest, FLifeLock comes
// first and FFaultLock comes before FConnLock (SetReading does this), so code holding FConnLock
// must not take FFaultLock.
class TSmscSimulator::TImpl {
public:
  // Members are initialised in the order they are declared, not in the order written here. FRecord
  // and FAccounts stand above FConfig and so read Config before it is moved from; declaring
  // FConfig above them would break that.
  TImpl(TSmscSimulator& Owner, TSimConfig Config)
      : FRecord(Config.RecordLimit), FAccounts(Config.Account), FOwner(Owner), FConfig(std::move(Config)) {
    FNotifyStatus = FConfig.NotifyStatus;
    FNotifyReason = FConfig.NotifyReason;
  }

  void Start();
  void Stop();
  std::uint16_t Port() const { return FPort.load(); }
  const TSimConfig& Config() const { return FConfig; }
  int ConnectionCount() const;
  bool WaitForConnections(int Count, std::uint32_t TimeoutMs) const;

  int SendDeliverData(const std::string& Data, int Connection);
  int SendDeliverSM(const std::string& AdC, const std::string& OAdC, const std::string& TextOrHex,
                    bool Binary, int Connection, const char* What);
  int SendRaw(const std::string& Bytes, int Connection);
  void AbortConnections();

  void Log(const std::string& Line);
  void Log(int Connection, const std::string& Line) { Log("#" + std::to_string(Connection) + " " + Line); }

  // Either file alone turns TLS on, so a half-filled configuration is put to NewTlsServerSession
  // in Start instead of being served as plain TCP.
  bool TlsOn() const { return !FConfig.TlsCertFile.empty() || !FConfig.TlsKeyFile.empty(); }
  TTlsServerSettings TlsSettings() const {
    TTlsServerSettings S;
    S.CertFile = FConfig.TlsCertFile;
    S.KeyFile = FConfig.TlsKeyFile;
    S.ClientCaFile = FConfig.TlsClientCaFile;
    S.MinVersion = FConfig.TlsMinVersion;
    S.MaxVersion = FConfig.TlsMaxVersion;
    return S;
  }

  TSimFrameRecord FRecord;
  TSimSubmitFaults FSubmitFaults;
  TSimAccounts FAccounts;  // the account's limits and the state they keep (its own lock)
  TSimSubmitTexts FSubmitTexts;  // the text of the 51s, decoded for the log (not in quiet mode)
  // Quiet mode's counts: frames received and sent, over all clients.
  std::atomic<unsigned long long> FReceivedCount{0}, FSentCount{0};
  unsigned long long FLoggedReceived = 0, FLoggedSent = 0;  // scheduler thread only
  void ScheduleCounts();
  void LogCounts();

  // Faults and notification settings, all under FFaultLock.
  mutable std::mutex FFaultLock;
  // Recipient to NAK code. Consulted only for submits that got past the account's limits, the
  // drops and the throttling.
  std::map<std::string, int> FNaks;
  bool FSilent = false;
  // Used for answers that have no lateness of their own; the two are not added together.
  std::uint32_t FDelayMs = 0;
  int FSplit = 1;
  // Armed for one frame: WriteFrame resets it when it spoils a frame, and a second CorruptNext
  // before that replaces the first.
  std::optional<TSimCorruption> FCorrupt;
  int FNotifyStatus = 0;
  int FNotifyReason = 0;
  bool FNotifyAlways = false;  // a 53 after every submit, whatever its NRq
  int FNotifyOddEvery = 0;     // every Nth notification has FNotifyOddStatus/Reason instead (0: none)
  int FNotifyOddStatus = 2;
  int FNotifyOddReason = 0;
  unsigned long long FNotifyCount = 0;  // notifications decided so far
  bool FReading = true;
  // 0 when not armed. Decide sets it back to 0 as it fires, so one operation resets one
  // connection.
  int FAbortOnOT = 0;
  std::string FGreeting;

  std::vector<std::shared_ptr<TSimConnection>> OpenConnections() const;
  void SetNextTRN(int TRN, int Connection) { Resolve(Connection)->SetNextTRN(TRN); }

private:
  struct TAnswer {
    bool Send = false;
    int OT = 0;
    int TRN = 0;
    std::string Data;
    std::function<void()> After;  // runs once the answer is written (a notification to schedule)
    std::string Note;
    std::uint32_t LateMs = 0;     // this answer only: written this late (else the global delay)
    std::uint32_t AgainAfterMs = 0;  // this answer only: written again this long after the first
    bool WindowSlot = false;      // holds a slot of the session's window until it is written
    std::uint32_t RoundTripMs = 0;  // the account's answer delay when the request arrived
  };

  void AcceptLoop();
  void Reap();
  std::shared_ptr<TSimConnection> Resolve(int Connection) const;
  std::shared_ptr<TSimConnection> Newest() const;

  void OnChunk(TSimConnection& C, std::string_view Chunk);
  void OnClosed(TSimConnection& C);
  void HandleFrame(TSimConnection& C, const std::string& Wire);
  TAnswer Decide(TSimConnection& C, const TSimFrame& F, TFrameVerdict Verdict);
  TAnswer DecideSubmit(TSimConnection& C, const TSimFrame& F);
  std::string DecideLimits(TSimConnection& C, TAnswer& A, TSimDecision& D);
  void SendAnswer(TSimConnection& C, TAnswer A);

  bool WriteFrame(TSimConnection& C, const std::string& Frame, bool AllowCorruption);
  int SendOperation(TSimConnection& C, int OT, const std::string& Data);
  void ScheduleResend(std::weak_ptr<TSimConnection> W, int OT, int TRN, std::uint64_t Serial);
  void SendNotification(const std::weak_ptr<TSimConnection>& W, const std::string& Sender,
                        const std::string& Recipient, const std::string& Stamp, int Status, int Reason);
  void ScheduleKeepAlive();
  void ScheduleIdleCheck(std::weak_ptr<TSimConnection> W, std::uint32_t DelayMs);

  TSmscSimulator& FOwner;
  const TSimConfig FConfig;
  TSimScheduler FScheduler;

  std::mutex FLifeLock;                      // serialises Start and Stop; guards FListener, FAcceptThread
  std::unique_ptr<TListenSocket> FListener;  // used by the accept thread while it runs
  std::thread FAcceptThread;
  std::atomic<bool> FStopping{false};        // set by Stop, read by the accept thread
  std::atomic<std::uint16_t> FPort{0};

  mutable std::mutex FConnLock;                    // guards FConns, FNextId
  mutable std::condition_variable FConnChanged;    // a client came or went
  // Keyed by ids that only grow, so the last entry is the newest client. Ended connections stay
  // until Reap removes them, which is why readers of this map also test Open().
  std::map<int, std::shared_ptr<TSimConnection>> FConns;
  int FNextId = 1;

  std::mutex FLogLock;  // one OnLog call at a time
};

// ---- life cycle and connections

void TSmscSimulator::TImpl::Start() {
  std::lock_guard<std::mutex> Guard(FLifeLock);
  // A second Start without a Stop between them does nothing.
  if (FListener) return;
  // A certificate or key that cannot be used is said now, not at the first client.
  if (TlsOn()) NewTlsServerSession(TlsSettings());
  FListener = std::make_unique<TListenSocket>(FConfig.Address, FConfig.Port);
  // Read back from the listener, because with a configured port of 0 the system picks the number.
  FPort.store(FListener->Port());
  // Cleared before the thread begins; after an earlier Stop the flag is still true and AcceptLoop
  // would end at once.
  FStopping.store(false);
  FScheduler.Start();
  FAcceptThread = std::thread([this] { AcceptLoop(); });
  if (AnyLimit(FAccounts.Limits())) Log("account limits: " + LimitsText(FAccounts.Limits()));
  if (FConfig.KeepAliveIntervalMs > 0) ScheduleKeepAlive();
  if (FConfig.Quiet) ScheduleCounts();
}

void TSmscSimulator::TImpl::LogCounts() {
  const unsigned long long Received = FReceivedCount.load(), Sent = FSentCount.load();
  // Nothing is logged for an interval in which no frame was received or sent.
  if (Received == FLoggedReceived && Sent == FLoggedSent) return;
  FLoggedReceived = Received;
  FLoggedSent = Sent;
  Log("frames received " + std::to_string(Received) + ", sent " + std::to_string(Sent));
}

void TSmscSimulator::TImpl::ScheduleCounts() {
  // Each run arms the next one, so the chain goes on until Stop ends the scheduler.
  FScheduler.At(FConfig.QuietIntervalMs, [this] {
    LogCounts();
    ScheduleCounts();
  });
}

// The order matters. The accept thread is joined first, so that no client is added once FConns has
// been emptied. The scheduler is stopped next, so that no timer writes to a connection while it is
// being stopped. The readers are joined after that, and only then are the incomplete texts
// flushed, when no further part can come in.
void TSmscSimulator::TImpl::Stop() {
  std::lock_guard<std::mutex> Guard(FLifeLock);
  if (!FListener) return;
  FStopping.store(true);
  FListener->Close();
  if (FAcceptThread.joinable()) FAcceptThread.join();
  FScheduler.Stop();
  std::map<int, std::shared_ptr<TSimConnection>> Conns;
  {
    std::lock_guard<std::mutex> ConnGuard(FConnLock);
    // The connections are taken out under the lock but stopped outside it: stopping one joins its
    // reader, and OnClosed needs FConnLock, so holding it here could block both for good.
    Conns.swap(FConns);
  }
  for (auto& [Id, C] : Conns) C->Stop();
  FConnChanged.notify_all();
  FListener.reset();
  if (FConfig.Quiet) LogCounts();  // the scheduler has ended: its fields are ours now
  for (const auto& L : FSubmitTexts.Flush()) Log(L);
  Log("stopped");
}

void TSmscSimulator::TImpl::AcceptLoop() {
  while (!FStopping.load()) {
    std::unique_ptr<TSocketStream> Stream;
    try {
      Stream = FListener->Accept(AcceptSliceMs);
    } catch (const Exception& E) {
      Log(std::string("accept failed: ") + E.what());
      // Keeps an error that comes back at once from turning the loop into a busy one that fills
      // the log.
      std::this_thread::sleep_for(std::chrono::milliseconds(AcceptSliceMs));
    }
    // Done on every round, with or without a new client, so ended connections are joined within
    // about one accept slice.
    Reap();
    if (!Stream || FStopping.load()) continue;
    std::shared_ptr<TSimConnection> C;
    {
      std::lock_guard<std::mutex> Guard(FConnLock);
      const int Id = FNextId++;
      C = std::make_shared<TSimConnection>(
          Id, std::move(Stream), [this](TSimConnection& X, std::string_view Chunk) { OnChunk(X, Chunk); },
          [this](TSimConnection& X) { OnClosed(X); });
      // Self is what timers and callbacks copy as a weak reference. It has to be set before Start,
      // after which the reader may already be using it.
      C->Self = C;
      FConns[Id] = C;
    }
    Log(C->Id(), "connected from " + C->Peer());
    std::string Greeting;
    {
      std::lock_guard<std::mutex> Guard(FFaultLock);
      // C is in FConns by now. A SetReading that ran before this block has left its value in
      // FReading, and one that runs after it finds C in the map, so the setting is not missed
      // between the two.
      C->SetPaused(!FReading);
      Greeting = FGreeting;
    }
    // Set before the idle check is scheduled, since the check measures from this time even when
    // the client has not sent a byte.
    C->LastHeardMs.store(SteadyMs());
    std::unique_ptr<TTlsSession> Tls;
    if (TlsOn()) {
      try {
        Tls = NewTlsServerSession(TlsSettings());
      } catch (const Exception& E) {
        Log(C->Id(), std::string("TLS cannot start: ") + E.what());
        C->RequestAbort();
      }
      // Installed before Start, because the handshake can end on the reader thread as soon as that
      // runs.
      C->OnTls = [this](TSimConnection& X, bool Ok, const std::string& Text) {
        Log(X.Id(), Ok ? "TLS session: " + Text : "TLS handshake failed: " + Text);
      };
    }
    C->Start(std::move(Tls), FConfig.TlsHandshakeTimeoutMs);
    if (FConfig.IdleTimeoutMs > 0) ScheduleIdleCheck(C, FConfig.IdleTimeoutMs);
    if (!Greeting.empty()) {
      Log(C->Id(), "-> greeting " + SimLogText(Greeting));
      // Goes to the connection directly, not through WriteFrame: a greeting may be any bytes, so
      // it is not recorded or counted as a frame and takes no part in splitting or corruption.
      C->Write({Greeting}, 0);
    }
    FConnChanged.notify_all();
  }
}

// Joins the reader threads of connections that have ended.
void TSmscSimulator::TImpl::Reap() {
  std::vector<std::shared_ptr<TSimConnection>> Done;
  {
    // Ended connections are only collected under the lock. They are joined below without it,
    // because a reader still in OnClosed needs FConnLock to finish.
    std::lock_guard<std::mutex> Guard(FConnLock);
    for (auto It = FConns.begin(); It != FConns.end();) {
      if (It->second->Open()) {
        ++It;
      } else {
        Done.push_back(It->second);
        It = FConns.erase(It);
      }
    }
  }
  for (auto& C : Done) C->Stop();
}

void TSmscSimulator::TImpl::OnClosed(TSimConnection& C) {
  // Freed before "closed" is said, so that whoever sees that line can log in again.
  int Remaining = 0;
  const std::string User = FAccounts.CloseSession(C.Id(), Remaining);
  if (!User.empty() && FAccounts.Limits().Sessions > 0)
    Log(C.Id(), "session of " + SimLogText(User) + " ended, " + std::to_string(Remaining) + " still open");
  Log(C.Id(), "closed");
  { std::lock_guard<std::mutex> Guard(FConnLock); }
  // The empty lock just before this is needed. Open() changes without FConnLock, so a waiter may
  // have seen the connection open and not be asleep yet; it holds the lock until it sleeps, and
  // taking the lock once puts this call after that moment. Without it the wake-up could be lost
  // and the waiter would sleep on to its time-out.
  FConnChanged.notify_all();
}

int TSmscSimulator::TImpl::ConnectionCount() const {
  std::lock_guard<std::mutex> Guard(FConnLock);
  // Counts open connections instead of taking the map's size, which still includes those waiting
  // for Reap.
  return static_cast<int>(std::count_if(FConns.begin(), FConns.end(), [](const auto& E) { return E.second->Open(); }));
}

bool TSmscSimulator::TImpl::WaitForConnections(int Count, std::uint32_t TimeoutMs) const {
  std::unique_lock<std::mutex> Guard(FConnLock);
  // The count is tested before the first sleep and once more at the time-out. A count already
  // reached returns true at once, and false means it was still too low at the end.
  return FConnChanged.wait_for(Guard, std::chrono::milliseconds(TimeoutMs), [&] {
    return std::count_if(FConns.begin(), FConns.end(), [](const auto& E) { return E.second->Open(); }) >= Count;
  });
}

std::shared_ptr<TSimConnection> TSmscSimulator::TImpl::Newest() const {
  std::lock_guard<std::mutex> Guard(FConnLock);
  // Walks from the highest id down and passes over connections that have ended, so the result is
  // the client that came last among those still open, or null.
  for (auto It = FConns.rbegin(); It != FConns.rend(); ++It)
    if (It->second->Open()) return It->second;
  return nullptr;
}

std::shared_ptr<TSimConnection> TSmscSimulator::TImpl::Resolve(int Connection) const {
  // A negative number stands for the newest open client. The returned pointer keeps the object
  // alive, but the client may leave right after the test, so callers still have to deal with a
  // failed write.
  if (Connection < 0) {
    if (auto C = Newest()) return C;
    throw Exception("No client connection");
  }
  std::lock_guard<std::mutex> Guard(FConnLock);
  const auto It = FConns.find(Connection);
  if (It == FConns.end() || !It->second->Open()) throw Exception("No client connection " + std::to_string(Connection));
  return It->second;
}

void TSmscSimulator::TImpl::AbortConnections() {
  std::vector<std::shared_ptr<TSimConnection>> Open;
  {
    std::lock_guard<std::mutex> Guard(FConnLock);
    for (auto& [Id, C] : FConns)
      if (C->Open()) Open.push_back(C);
  }
  for (auto& C : Open) {
    Log(C->Id(), "fault: abrupt close");
    C->RequestAbort();
  }
  // Waits only for the connections collected above. Clients often reconnect at once, and a wait
  // for "no client at all" could then run to its time-out. After AbortWaitMs the method returns
  // whether or not all of them have closed.
  std::unique_lock<std::mutex> Guard(FConnLock);
  FConnChanged.wait_for(Guard, std::chrono::milliseconds(AbortWaitMs), [&] {
    return std::none_of(Open.begin(), Open.end(), [](const auto& C) { return C->Open(); });
  });
}

// ---- receiving

void TSmscSimulator::TImpl::OnChunk(TSimConnection& C, std::string_view Chunk) {
  // Any bytes count as a sign of life, including part of a frame or junk.
  C.LastHeardMs.store(SteadyMs());
  TAnswerBatch Batch;
  Batch.Connection = &C;
  struct TScope {
    TAnswerBatch* Outer = tBatch;
    explicit TScope(TAnswerBatch* B) { tBatch = B; }
    ~TScope() { tBatch = Outer; }
  } Scope(&Batch);
  // Bytes of an unfinished frame stay in the connection's cutter and are completed by a later
  // chunk, so a frame may arrive in any number of pieces.
  C.Cutter.Feed(Chunk);
  std::string Frame;
  for (;;) {
    const bool Complete = C.Cutter.Next(Frame);
    // A half frame cut short by an STX, or longer than any valid frame, is given up.
    const TFrameCutter::TDropped Dropped = C.Cutter.TakeDropped();
    if (Dropped.Frames != 0)
      Log(C.Id(), "incomplete frame dropped (" + std::to_string(Dropped.Frames) + " frames, " +
                      std::to_string(Dropped.Bytes) + " bytes)");
    if (!Complete) break;
    HandleFrame(C, Frame);
  }
  // The batch is closed before it is joined. A frame that a callback writes from here on goes to
  // the socket, not into a list that has already been read.
  tBatch = Scope.Outer;
  if (Batch.Frames.empty()) return;
  // Only the frames change places; the callbacks in After keep the order of the requests.
  if (FSubmitFaults.Reverse()) std::reverse(Batch.Frames.begin(), Batch.Frames.end());
  std::string All;
  if (Batch.Frames.size() == 1) {
    All.swap(Batch.Frames.front());
  } else {
    std::size_t Size = 0;
    for (const auto& F : Batch.Frames) Size += F.size();
    // Reserved in full, so that joining the answers to a large read does not reallocate again and
    // again.
    All.reserve(Size);
    for (const auto& F : Batch.Frames) All += F;
  }
  if (!C.Write({All}, 0)) {
    Log(C.Id(), "write failed: the connection is gone");
    return;
  }
  // Reached only after a successful write, so no notification is scheduled for answers that did
  // not leave.
  for (auto& After : Batch.After) After();
}

void TSmscSimulator::TImpl::HandleFrame(TSimConnection& C, const std::string& Wire) {
  TFrameVerdict Verdict;
  TSimFrame F = DescribeFrame(Wire, true, C.Id(), Verdict);
  // Decided before the frame is recorded: whoever sees the frame in the record also sees the
  // faults as they were applied to it.
  TAnswer A = Decide(C, F, Verdict);
  A.RoundTripMs = FAccounts.Limits().AnswerDelayMs;
  ++FReceivedCount;
  // Quiet mode still records and counts the frame but leaves out the log lines and the decoding of
  // texts, so SubmitTexts stays empty in that mode.
  if (FConfig.Quiet) {
    FRecord.Add(std::move(F));
  } else {
    std::string Line = "<- " + SimLogText(F.Text);
    if (!F.Valid) Line += std::string("  (") + FrameVerdictText(Verdict) + ")";
    // Decoded before the frame is added to the record, so that whoever finds the frame there can
    // already read its text. It also has to come before F is moved away.
    const std::vector<std::string> TextLines = SimSubmitTextLines(FSubmitTexts, F);
    FRecord.Add(std::move(F));
    Log(C.Id(), Line);
    if (!A.Note.empty()) Log(C.Id(), A.Note);
    for (const auto& L : TextLines) Log(C.Id(), L);
  }
  // SendAnswer takes over the window slot along with the answer. A submit that is dropped has no
  // answer to give it back, so the other branch does; otherwise each drop would shrink the
  // session's window for good.
  if (A.Send) SendAnswer(C, std::move(A));
  else if (A.WindowSlot) C.ReleaseWindowSlot();
}

TSmscSimulator::TImpl::TAnswer TSmscSimulator::TImpl::Decide(TSimConnection& C, const TSimFrame& F,
                                                             TFrameVerdict Verdict) {
  // The order of the tests decides which cause wins: results first, then the header, the reset and
  // silent faults, the frame checks, the login rule and last the operation itself.
  TAnswer A;
  A.OT = F.OT;
  A.TRN = F.TRN;
  if (F.Result) {
    // A damaged result is ignored, which leaves the operation pending, so it is sent again as if
    // no result had come.
    if (!F.Valid || F.OT < 0 || F.TRN < 0) return A;
    const std::string Op = TwoDigits(F.OT) + " TRN " + TwoDigits(F.TRN);
    // Taking the operation off the pending list is what ends its resends. A second result for the
    // same operation no longer finds it and is noted as belonging to none.
    if (!C.TakePending(F.OT, F.TRN)) A.Note = "result for no operation waiting: " + Op;
    else if (F.Field(0) == "A") A.Note = "acknowledged: " + Op;
    else A.Note = "refused with NAK " + SimLogText(F.Field(1)) + ": " + Op;
    return A;
  }
  // Without a readable TRN and OT there is nothing an answer could refer to.
  if (F.OT < 0 || F.TRN < 0 || GetField(F.Text, 2) != "O") {
    A.Note = "unreadable header, not answered";
    return A;
  }
  {
    std::lock_guard<std::mutex> Guard(FFaultLock);
    // Tested before F.Valid, so a damaged frame with a readable header sets it off too. The reset
    // takes the place of the answer: A.Send is still false on this return.
    if (FAbortOnOT != 0 && FAbortOnOT == F.OT) {
      FAbortOnOT = 0;
      C.RequestAbort();
      A.Note = "fault: reset instead of an answer";
      return A;
    }
    if (FSilent) {
      A.Note = "fault: silent, not answered";
      if (F.OT == OTSubmit || F.OT == OTSubmitSimple) {
        // Silence comes before the account's limits, so such a submit takes no window slot and no
        // share of the rate, and its record names no account. Answered stays false.
        TSimDecision D;
        D.Recipient = F.Field(0);
        D.TRN = F.TRN;
        FSubmitFaults.Record(std::move(D));
      }
      return A;
    }
  }
  A.Send = true;
  if (!F.Valid) {
    // A submit that fails the frame checks ends here: it is not entered in the decisions and does
    // not count for throttling or limits.
    A.Data = SimNakData(Verdict == TFrameVerdict::BadCheckSum ? NakCheckSum : NakSyntax);
    return A;
  }
  // An SMSC serves a TCP client only once it has logged in: until then every operation but the
  // login is refused as an authentication failure, the alert included (it would tell a stranger
  // that an SMSC answers here, and a client that forgot its login that its link is fine).
  if (FConfig.RequireLogin && F.OT != OTLogin && !C.LoggedIn()) {
    A.Data = SimNakData(NakAuthentication);
    A.Note = "refused, not logged in: " + TwoDigits(F.OT);
    // Kept in the decisions as well, so that a test can tell a submit refused for want of a login
    // from one that did not arrive.
    if (F.OT == OTSubmit || F.OT == OTSubmitSimple) {
      TSimDecision D;
      D.Recipient = F.Field(0);
      D.TRN = F.TRN;
      D.Answered = true;
      D.NakCode = NakAuthentication;
      D.NotLoggedIn = true;
      FSubmitFaults.Record(std::move(D));
    }
    return A;
  }
  switch (F.OT) {
    case OTLogin:
      // The session limit is asked only after the password has matched, so a wrong password takes
      // no session and is refused with 07 even when the account is full.
      if (SimLoginMatches(F.Text, FConfig.Users)) {
        int Open = 0;
        if (!FAccounts.OpenSession(F.Field(0), C.Id(), Open)) {
          // The credentials are right but the account has all its sessions: "not allowed now", and
          // the link is closed once that has been said, as an SMSC frees a port it will not serve.
          A.Data = SimNakData(SimLimitNak);
          A.Note = "login refused, session limit: " + SimLogText(F.Field(0)) + " has " + std::to_string(Open) +
                   " of " + std::to_string(FAccounts.Limits().Sessions) + " sessions open: NAK " +
                   TwoDigits(SimLimitNak) + ", closing";
          // Run after the answer is written, so that the client can read the NAK before the link
          // goes. The reference is weak because a delayed answer runs this later on the scheduler
          // thread, when the connection may be gone.
          A.After = [W = C.Self] {
            if (auto Conn = W.lock()) Conn->RequestClose();
          };
          return A;
        }
        // Takes effect at once, not when the ACK leaves: a submit that follows the login in the
        // same read is already handled as logged in.
        C.SetLoginUser(F.Field(0));
        A.Data = SimAckData();
        A.Note = "login accepted: " + SimLogText(F.Field(0));
      } else {
        A.Data = SimNakData(NakAuthentication);
        A.Note = "login refused: " + SimLogText(F.Field(0));
      }
      return A;
    case OTAlert:
      A.Data = SimAckData();
      return A;
    case OTSubmitSimple:
    case OTSubmit:
      return DecideSubmit(C, F);
    default:
      A.Data = SimNakData(NakNotSupported);
      return A;
  }
}

TSmscSimulator::TImpl::TAnswer TSmscSimulator::TImpl::DecideSubmit(TSimConnection& C, const TSimFrame& F) {
  TAnswer A;
  A.Send = true;
  A.OT = F.OT;
  A.TRN = F.TRN;
  const std::string AdC = F.Field(0);
  TSimDecision D;
  D.Recipient = AdC;
  D.TRN = F.TRN;
  // Its destructor files D on every way out, so each return below needs only to fill in what it
  // decided. D is declared first and therefore outlives it.
  struct TRecord {
    TSimSubmitFaults& Faults;
    TSimDecision& D;
    ~TRecord() { Faults.Record(std::move(D)); }
  } Record{FSubmitFaults, D};
  // The limits go first: a submission they refuse does not use up a drop and is not counted
  // towards the throttling.
  if (const std::string Refused = DecideLimits(C, A, D); !Refused.empty()) {
    A.Note = Refused;
    return A;
  }
  int ThrottleCode = 0;
  switch (FSubmitFaults.Decide(AdC, ThrottleCode)) {
    case TSimSubmitFaults::TVerdict::Drop:
      A.Send = false;  // its window slot is given back by HandleFrame
      A.Note = "fault: submit to " + SimLogText(AdC) + " not answered";
      return A;
    case TSimSubmitFaults::TVerdict::Throttle:
      A.Data = SimNakData(ThrottleCode);
      A.Note = "fault: throttling NAK " + TwoDigits(ThrottleCode);
      D.Answered = true;
      D.NakCode = ThrottleCode;
      return A;
    case TSimSubmitFaults::TVerdict::Answer:
      break;
  }
  const TSimRecipientFault Fault = FSubmitFaults.RecipientFault(AdC);
  D.Answered = true;
  // Set before the NAK lookup, so lateness and duplication apply to a NAK for this recipient as
  // well; the foreign AdC touches only an ACK.
  D.LateMs = A.LateMs = Fault.AnswerLateMs;
  A.AgainAfterMs = Fault.DuplicateAfterMs;
  D.Duplicate = Fault.DuplicateAfterMs != 0;
  {
    std::lock_guard<std::mutex> Guard(FFaultLock);
    const auto It = FNaks.find(AdC);
    if (It != FNaks.end()) {
      A.Data = SimNakData(It->second);
      A.Note = "fault: NAK " + TwoDigits(It->second) + " for " + SimLogText(AdC);
      D.NakCode = It->second;
      // Leaves before the notification is prepared: a refused message gets no 53.
      return A;
    }
  }
  // One stamp serves both the ACK and the later notification, so the client can match the 53 to
  // its submit even if the clock has moved on in between.
  const std::string Stamp = SimTimeStamp(Now());
  // A foreign AdC: the ACK names a recipient that is not this submission's.
  D.ForeignAdC = Fault.ForeignAdC;
  // For 491 a foreign ACK names 9491. The notification below still carries the true AdC.
  A.Data = SimSubmitAckData(Fault.ForeignAdC ? "9" + AdC : AdC, Stamp);
  bool NotifyAlways;
  {
    std::lock_guard<std::mutex> Guard(FFaultLock);
    NotifyAlways = FNotifyAlways;
  }
  if (F.Field(3) == "1" || NotifyAlways) {  // NRq
    std::string Sender = F.Field(1);
    // Without an OAdC the notification is addressed to the login's user, which can be empty too
    // when logins are not required.
    if (Sender.empty()) Sender = C.LoginUser();
    // What the notification will say is decided now, in the order of the submits, and recorded.
    int Status, Reason;
    {
      std::lock_guard<std::mutex> Guard(FFaultLock);
      // The count advances only while odd notifications are switched on, because the && stops
      // before the increment otherwise. With N = 3, the third, sixth and ninth get the odd status.
      const bool Odd = FNotifyOddEvery > 0 && ++FNotifyCount % static_cast<unsigned>(FNotifyOddEvery) == 0;
      Status = Odd ? FNotifyOddStatus : FNotifyStatus;
      Reason = Odd ? FNotifyOddReason : FNotifyReason;
    }
    D.NotifyStatus = Status;
    // Runs once the answer is written, so NotifyDelayMs is measured from the answer and the 53 is
    // not scheduled ahead of its ACK. Everything is captured by value because F and C may be gone
    // by then.
    A.After = [this, W = C.Self, Sender, AdC, Stamp, Status, Reason] {
      FScheduler.At(FConfig.NotifyDelayMs, [this, W, Sender, AdC, Stamp, Status, Reason] {
        SendNotification(W, Sender, AdC, Stamp, Status, Reason);
      });
    };
  }
  return A;
}

// The account's limits on a submission: first the session's window (a submission over it is not
// counted in the rate), then the account's rate. Returns the log line of a refusal ("" when none
// refused it; A then holds a window slot when a window is set).
std::string TSmscSimulator::TImpl::DecideLimits(TSimConnection& C, TAnswer& A, TSimDecision& D) {
  // One copy for the whole decision, so the window test and the log texts agree even if another
  // thread changes the limits meanwhile.
  const TSimAccountLimits Limits = FAccounts.Limits();
  D.Account = C.LoggedIn() ? C.LoginUser() : PeerAddress(C.Peer());
  if (Limits.Window > 0) {
    int Held = 0;
    if (!C.TakeWindowSlot(Limits.Window, Held)) {
      D.Limit = TSimLimit::Window;
      const std::string Why = "refused, window limit: " + std::to_string(Held) + " of " +
                              std::to_string(Limits.Window) + " unanswered on this session: ";
      // A silent refusal leaves Answered false and NakCode at -1; D.Limit is what tells it from a
      // drop. No slot was taken, so there is none to give back.
      if (Limits.WindowSilent) {
        A.Send = false;
        return Why + "not answered";
      }
      A.Data = SimNakData(SimLimitNak);
      D.Answered = true;
      D.NakCode = SimLimitNak;
      return Why + "NAK " + TwoDigits(SimLimitNak);
    }
    // From here the slot must be given back exactly once, by SendAnswer or, when nothing is sent,
    // by HandleFrame. A submission refused by the rate below holds it too, until its NAK goes out.
    A.WindowSlot = true;
  }
  int InWindow = 0;
  if (!FAccounts.TakeRate(D.Account, D.AtMs, InWindow)) {
    D.Limit = TSimLimit::Rate;
    A.Data = SimNakData(SimLimitNak);
    D.Answered = true;
    D.NakCode = SimLimitNak;
    return "refused, rate limit: " + SimLogText(D.Account) + " had " + std::to_string(InWindow) +
           " accepted in the last 1000 ms (" + std::to_string(Limits.Rate) + "/s): NAK " + TwoDigits(SimLimitNak);
  }
  return {};
}

void TSmscSimulator::TImpl::SendAnswer(TSimConnection& C, TAnswer A) {
  const std::string Frame = BuildFrame(static_cast<std::uint8_t>(A.OT), static_cast<std::uint8_t>(A.TRN), 1, A.Data);
  // The recipient's own lateness replaces the global delay: 500 with a global 200 gives 500, and 0
  // gives 200.
  std::uint32_t Delay = A.LateMs;
  if (Delay == 0) {
    std::lock_guard<std::mutex> Guard(FFaultLock);
    Delay = FDelayMs;
  }
  // The account's round trip, for the answers no fault delays: each leaves that long after its
  // request, never before one the session asked for earlier (a delay fault stands outside that order).
  std::optional<TSimScheduler::TClock::time_point> Due;
  if (Delay == 0) {
    const auto Now = TSimScheduler::TClock::now();
    // Even with a round trip of 0 this can lie in the future. If the delay was just lowered from
    // 100 to 0 ms and an earlier answer is due in 90 ms, this one waits for that time too and does
    // not overtake it.
    const auto At = C.AnswerDue(Now + std::chrono::milliseconds(A.RoundTripMs));
    if (At > Now) Due = At;
  }
  if (A.AgainAfterMs != 0) {
    if (!FConfig.Quiet) Log(C.Id(), "fault: answer written again " + std::to_string(A.AgainAfterMs) + " ms later");
    // The copy is the bare frame: it carries no callback and no window slot, so a duplicate cannot
    // cause a second notification or free a slot twice. It counts from the time of the first
    // answer: a delay of 200 and a repeat after 300 put it 500 ms from now.
    auto Again = [this, W = C.Self, Frame] {
      if (auto Conn = W.lock()) WriteFrame(*Conn, Frame, true);
    };
    if (Due) FScheduler.AtTime(*Due + std::chrono::milliseconds(A.AgainAfterMs), std::move(Again));
    else FScheduler.At(Delay + A.AgainAfterMs, std::move(Again));
  }
  if (Delay == 0 && !Due) {
    // Answered now: the window slot is free as the answer goes (the batch leaves with this read).
    if (A.WindowSlot) C.ReleaseWindowSlot();
    const bool Batched = tBatch != nullptr && tBatch->Connection == &C;
    if (WriteFrame(C, Frame, true) && A.After) {
      if (Batched) tBatch->After.push_back(std::move(A.After));
      else A.After();
    }
    return;
  }
  // The slot is given back just before the answer is written, so that a client that has read the
  // answer finds it free.
  auto Write = [this, W = C.Self, Frame, After = std::move(A.After), Slot = A.WindowSlot] {
    if (auto Conn = W.lock()) {
      if (Slot) Conn->ReleaseWindowSlot();
      if (WriteFrame(*Conn, Frame, true) && After) After();
    }
  };
  if (Due) {
    FScheduler.AtTime(*Due, std::move(Write));
    return;
  }
  // Only a delay made by a fault is logged; the account's round trip is normal behaviour and
  // passes without a line.
  if (!FConfig.Quiet) Log(C.Id(), "fault: answer delayed by " + std::to_string(Delay) + " ms");
  FScheduler.At(Delay, std::move(Write));
}

// ---- sending

bool TSmscSimulator::TImpl::WriteFrame(TSimConnection& C, const std::string& Frame, bool AllowCorruption) {
  // The fault settings are copied and used up under FFaultLock, while the writing happens after it
  // is released, so a slow client does not hold up other connections or the setters.
  std::string Wire = Frame;
  std::string Junk;
  std::string Note;
  int Pieces;
  {
    std::lock_guard<std::mutex> Guard(FFaultLock);
    Pieces = FSplit;
    if (AllowCorruption && FCorrupt) {
      switch (*FCorrupt) {
        case TSimCorruption::CheckSum:
          Wire = SimCorruptCheckSum(Frame);
          Note = "bad checksum";
          break;
        case TSimCorruption::Length:
          Wire = SimCorruptLength(Frame);
          Note = "wrong LEN";
          break;
        case TSimCorruption::JunkBetween:
          Junk = SimJunk();
          Note = "junk before it: " + SimLogText(Junk);
          break;
      }
      // Used up by this one frame. Resends pass AllowCorruption as false, so they leave an armed
      // corruption for the next fresh frame.
      FCorrupt.reset();
    }
  }
  // No more pieces than bytes, so that none is empty. The upper bound must be at least 1, so Frame
  // may not be empty.
  Pieces = std::clamp(Pieces, 1, static_cast<int>(Wire.size()));
  if (Pieces > 1) Note += std::string(Note.empty() ? "" : ", ") + "in " + std::to_string(Pieces) + " writes";

  TFrameVerdict Verdict;
  // Describes the bytes as altered, so a spoiled frame is recorded as not valid. Junk sent ahead
  // of it appears in the log note but not in the record.
  TSimFrame F = DescribeFrame(Wire, false, C.Id(), Verdict);
  ++FSentCount;
  if (FConfig.Quiet) {
    FRecord.Add(std::move(F));
  } else {
    std::string Line = "-> " + SimLogText(F.Text);
    if (!Note.empty()) Line += "  (fault: " + Note + ")";
    FRecord.Add(std::move(F));
    Log(C.Id(), Line);
  }
  // Answers to a read leave together when the read has been handled (see OnChunk).
  if (Junk.empty() && Pieces == 1 && tBatch != nullptr && tBatch->Connection == &C) {
    // True means queued here, not sent; a failure of the joined write shows up in OnChunk. Split
    // frames and frames with junk stay out of the batch because they need writes of their own.
    tBatch->Frames.push_back(std::move(Wire));
    return true;
  }

  std::vector<std::string> Parts;
  if (!Junk.empty()) Parts.push_back(Junk);
  // Rounded down, with the remainder going to the last piece: 50 bytes in 4 pieces leave as 12,
  // 12, 12 and 14.
  const std::size_t Step = Wire.size() / static_cast<std::size_t>(Pieces);
  for (int I = 0; I < Pieces; ++I) {
    const std::size_t From = Step * static_cast<std::size_t>(I);
    Parts.push_back(I + 1 == Pieces ? Wire.substr(From) : Wire.substr(From, Step));
  }
  if (C.Write(Parts, SplitGapMs)) return true;
  Log(C.Id(), "write failed: the connection is gone");
  return false;
}

int TSmscSimulator::TImpl::SendOperation(TSimConnection& C, int OT, const std::string& Data) {
  const int TRN = C.NextTRN();
  const std::string Frame = BuildFrame(static_cast<std::uint8_t>(OT), static_cast<std::uint8_t>(TRN), 0, Data);
  // Pending before the write, so that a quick result finds it.
  const std::uint64_t Serial = C.AddPending(OT, TRN, Frame);
  // The outcome is not needed: after a failed write the operation stays pending, and the resend
  // timer stops by itself once it finds the connection closed.
  WriteFrame(C, Frame, true);
  ScheduleResend(C.Self, OT, TRN, Serial);
  return TRN;
}

void TSmscSimulator::TImpl::ScheduleResend(std::weak_ptr<TSimConnection> W, int OT, int TRN, std::uint64_t Serial) {
  // TRNs are used again after a while, so OT and TRN alone could match a later operation. Serial
  // ties this timer to the one it was started for.
  FScheduler.At(FConfig.ResendTimeoutMs, [this, W, OT, TRN, Serial] {
    auto C = W.lock();
    if (!C || !C->Open()) return;
    std::string Frame;
    const std::string Op = TwoDigits(OT) + " TRN " + TwoDigits(TRN);
    switch (C->NextResend(OT, TRN, Serial, FConfig.MaxResends, Frame)) {
      case TSimConnection::TResend::Gone:
        return;
      case TSimConnection::TResend::GiveUp:
        Log(C->Id(), "no result, given up: " + Op);
        return;
      case TSimConnection::TResend::Again:
        Log(C->Id(), "no result, sending again: " + Op);
        // Sends the stored frame with its old TRN, so that a late result to the first copy still
        // settles the operation. The next timer starts only after this, one at a time per
        // operation.
        WriteFrame(*C, Frame, false);
        ScheduleResend(W, OT, TRN, Serial);
        return;
    }
  });
}

void TSmscSimulator::TImpl::SendNotification(const std::weak_ptr<TSimConnection>& W, const std::string& Sender,
                                             const std::string& Recipient, const std::string& Stamp,
                                             int Status, int Reason) {
  auto C = W.lock();
  // A client that has reconnected since its submit still gets the notification, over the newest
  // open connection.
  if (!C || !C->Open()) C = Newest();
  if (!C) {
    Log("notification for " + SimLogText(Recipient) + " dropped: no client connection");
    return;
  }
  SendOperation(*C, OTNotify, SimNotificationData(Sender, Recipient, Stamp, Status, Reason, SimTimeStamp(Now())));
}

void TSmscSimulator::TImpl::ScheduleIdleCheck(std::weak_ptr<TSimConnection> W, std::uint32_t DelayMs) {
  FScheduler.At(DelayMs, [this, W] {
    auto C = W.lock();
    if (!C || !C->Open()) return;
    const std::int64_t idle = SteadyMs() - C->LastHeardMs.load();
    const std::int64_t limit = FConfig.IdleTimeoutMs;
    if (idle < limit) {
      // Sleeps only for what is left: with a limit of 30000 ms and the last byte 12000 ms ago, the
      // next look comes in 18000 ms. One timer per connection is enough, however many chunks
      // arrive.
      ScheduleIdleCheck(W, static_cast<std::uint32_t>(limit - idle));
      return;
    }
    Log(C->Id(), "idle time-out: nothing heard for " + std::to_string(idle) + " ms, closing");
    C->RequestAbort();
  });
}

void TSmscSimulator::TImpl::ScheduleKeepAlive() {
  FScheduler.At(FConfig.KeepAliveIntervalMs, [this] {
    // The list is copied because SendDeliverSM takes FConnLock again in Resolve, and the mutex is
    // not recursive.
    std::vector<std::shared_ptr<TSimConnection>> Open;
    {
      std::lock_guard<std::mutex> Guard(FConnLock);
      for (auto& [Id, C] : FConns)
        if (C->Open()) Open.push_back(C);
    }
    for (auto& C : Open) {
      try {
        SendDeliverSM(FConfig.KeepAliveAdC, FConfig.KeepAliveOAdC, FConfig.KeepAliveText, false, C->Id(), "keepalive");
      } catch (const Exception&) {
        // the client left meanwhile
      }
    }
    // Armed again even when no client was connected, so that the keepalives resume with the next
    // one.
    ScheduleKeepAlive();
  });
}

int TSmscSimulator::TImpl::SendDeliverSM(const std::string& AdC, const std::string& OAdC,
                                         const std::string& TextOrHex, bool Binary, int Connection,
                                         const char* What) {
  // Normalises the hexadecimal form and rejects a text that is not hexadecimal (EConvertError).
  const std::string Hex = Binary ? StrToHex(HexToStr(TextOrHex)) : StrToHex(TextOrHex);
  auto C = Resolve(Connection);
  Log(C->Id(), std::string("sending ") + What);
  return SendOperation(*C, OTDeliver, SimDeliverData(AdC, OAdC, Hex, Binary, SimTimeStamp(Now())));
}

int TSmscSimulator::TImpl::SendDeliverData(const std::string& Data, int Connection) {
  auto C = Resolve(Connection);
  Log(C->Id(), "sending a delivery");
  // Data goes out as it was given, with no check of its fields, unlike SendDeliverSM, which builds
  // them.
  return SendOperation(*C, OTDeliver, Data);
}

int TSmscSimulator::TImpl::SendRaw(const std::string& Bytes, int Connection) {
  auto C = Resolve(Connection);
  Log(C->Id(), "-> raw " + SimLogText(Bytes));
  // Outside the frame path: raw bytes are not recorded, not counted, not pending and not sent
  // again. The value returned is the connection's id, not a TRN.
  if (!C->Write({Bytes}, 0)) Log(C->Id(), "write failed: the connection is gone");
  return C->Id();
}

void TSmscSimulator::TImpl::Log(const std::string& Line) {
  // Read without a lock from several threads, so OnLog has to be set before Start.
  if (!FOwner.OnLog) return;
  const std::string Stamped = ClockText(Now()) + " " + Line;
  // The sink runs with this lock held. It must not call a member that logs, since the mutex is not
  // recursive.
  std::lock_guard<std::mutex> Guard(FLogLock);
  try {
    FOwner.OnLog(Stamped);
  } catch (...) {
    // a log sink's failure must not stop the simulator
  }
}

// ---- the public face

std::string TSimFrame::Field(int I) const { return GetField(Text, 4 + I); }

// The implementation keeps a reference to this object for OnLog, so the simulator has to stay
// where it was made.
TSmscSimulator::TSmscSimulator(TSimConfig config) : FImpl(std::make_unique<TImpl>(*this, std::move(config))) {}

// The threads must end before TImpl is destroyed, as a std::thread destroyed while joinable
// terminates the program. Stop does nothing if the simulator is not running.
TSmscSimulator::~TSmscSimulator() { Stop(); }

void TSmscSimulator::Start() { FImpl->Start(); }
void TSmscSimulator::Stop() { FImpl->Stop(); }
std::uint16_t TSmscSimulator::Port() const { return FImpl->Port(); }
int TSmscSimulator::ConnectionCount() const { return FImpl->ConnectionCount(); }
bool TSmscSimulator::WaitForConnections(int Count, std::uint32_t TimeoutMs) const {
  return FImpl->WaitForConnections(Count, TimeoutMs);
}

int TSmscSimulator::SendDeliverSM(const std::string& AdC, const std::string& OAdC, const std::string& TextOrHex,
                                  bool Binary, int Connection) {
  return FImpl->SendDeliverSM(AdC, OAdC, TextOrHex, Binary, Connection, "a delivery");
}

int TSmscSimulator::SendDeliverData(const std::string& Data, int Connection) {
  return FImpl->SendDeliverData(Data, Connection);
}

std::vector<TSimSubmitText> TSmscSimulator::SubmitTexts() const { return FImpl->FSubmitTexts.Texts(); }

int TSmscSimulator::SendKeepAlive(int Connection) {
  const TSimConfig& C = FImpl->Config();
  return FImpl->SendDeliverSM(C.KeepAliveAdC, C.KeepAliveOAdC, C.KeepAliveText, false, Connection, "keepalive");
}

int TSmscSimulator::SendRaw(const std::string& Bytes, int Connection) { return FImpl->SendRaw(Bytes, Connection); }

void TSmscSimulator::NakRecipient(const std::string& Recipient, int Code) {
  {
    std::lock_guard<std::mutex> Guard(FImpl->FFaultLock);
    if (Code == 0) FImpl->FNaks.erase(Recipient);
    else FImpl->FNaks[Recipient] = Code;
  }
  // Logged after the lock is released, as in the other setters, so a slow log sink does not hold
  // up the threads that need FFaultLock.
  FImpl->Log("fault: submits to " + SimLogText(Recipient) + (Code == 0 ? " accepted" : " get NAK " + TwoDigits(Code)));
}

void TSmscSimulator::SetSilent(bool Silent) {
  {
    std::lock_guard<std::mutex> Guard(FImpl->FFaultLock);
    FImpl->FSilent = Silent;
  }
  FImpl->Log(std::string("fault: silent ") + (Silent ? "on" : "off"));
}

void TSmscSimulator::SetAnswerDelay(std::uint32_t Ms) {
  {
    std::lock_guard<std::mutex> Guard(FImpl->FFaultLock);
    FImpl->FDelayMs = Ms;
  }
  FImpl->Log("fault: answers delayed by " + std::to_string(Ms) + " ms");
}

void TSmscSimulator::SetSplitWrites(int Pieces) {
  {
    std::lock_guard<std::mutex> Guard(FImpl->FFaultLock);
    FImpl->FSplit = std::max(1, Pieces);
  }
  FImpl->Log("fault: frames written in " + std::to_string(std::max(1, Pieces)) + " pieces");
}

void TSmscSimulator::CorruptNext(TSimCorruption What) {
  std::lock_guard<std::mutex> Guard(FImpl->FFaultLock);
  FImpl->FCorrupt = What;
}

void TSmscSimulator::SetNotification(int Status, int Reason) {
  // Applies to submits decided from now on; a notification already scheduled keeps the status it
  // was given.
  std::lock_guard<std::mutex> Guard(FImpl->FFaultLock);
  FImpl->FNotifyStatus = Status;
  FImpl->FNotifyReason = Reason;
}

void TSmscSimulator::SetOddNotification(int EveryNth, int Status, int Reason) {
  std::lock_guard<std::mutex> Guard(FImpl->FFaultLock);
  FImpl->FNotifyOddEvery = EveryNth;
  FImpl->FNotifyOddStatus = Status;
  FImpl->FNotifyOddReason = Reason;
  // Counting starts afresh, so the first odd notification is the Nth after this call.
  FImpl->FNotifyCount = 0;
}

void TSmscSimulator::SetNotifyAlways(bool Always) {
  std::lock_guard<std::mutex> Guard(FImpl->FFaultLock);
  FImpl->FNotifyAlways = Always;
}

void TSmscSimulator::AbortConnections() { FImpl->AbortConnections(); }

std::vector<std::shared_ptr<TSimConnection>> TSmscSimulator::TImpl::OpenConnections() const {
  std::vector<std::shared_ptr<TSimConnection>> Open;
  std::lock_guard<std::mutex> Guard(FConnLock);
  for (auto& [Id, C] : FConns)
    if (C->Open()) Open.push_back(C);
  return Open;
}

void TSmscSimulator::SetReading(bool Reading) {
  {
    // Under the fault lock, so that a client accepted meanwhile gets the same setting.
    std::lock_guard<std::mutex> Guard(FImpl->FFaultLock);
    FImpl->FReading = Reading;
    for (auto& C : FImpl->OpenConnections()) C->SetPaused(!Reading);
  }
  FImpl->Log(std::string("fault: reading ") + (Reading ? "on" : "off"));
}

void TSmscSimulator::AbortOn(int OT) {
  {
    std::lock_guard<std::mutex> Guard(FImpl->FFaultLock);
    FImpl->FAbortOnOT = OT;
  }
  FImpl->Log(OT == 0 ? std::string("fault: no reset on an operation")
                     : "fault: reset on the next operation " + TwoDigits(OT));
}

void TSmscSimulator::SetConnectGreeting(const std::string& Bytes) {
  {
    std::lock_guard<std::mutex> Guard(FImpl->FFaultLock);
    // Only clients accepted later are greeted; those already connected get nothing.
    FImpl->FGreeting = Bytes;
  }
  FImpl->Log("fault: greeting on connect " + SimLogText(Bytes));
}

void TSmscSimulator::SetNextTRN(int TRN, int Connection) { FImpl->SetNextTRN(TRN, Connection); }

void TSmscSimulator::ClearFaults() {
  // Called before the block because it takes FFaultLock itself. The reset also resumes connections
  // that were paused.
  SetReading(true);
  {
    std::lock_guard<std::mutex> Guard(FImpl->FFaultLock);
    FImpl->FNaks.clear();
    FImpl->FSilent = false;
    FImpl->FDelayMs = 0;
    FImpl->FSplit = 1;
    FImpl->FCorrupt.reset();
    FImpl->FAbortOnOT = 0;
    FImpl->FGreeting.clear();
    FImpl->FNotifyOddEvery = 0;
  }
  // These faults have a lock of their own. The decisions recorded so far stay, and so do the
  // account's limits, the ordinary notification status and the notify-always setting.
  FImpl->FSubmitFaults.Clear();
  FImpl->Log("fault: all cleared");
}

void TSmscSimulator::ThrottleSubmits(int EveryNth, int Code) {
  FImpl->FSubmitFaults.SetThrottle(EveryNth, Code);
  FImpl->Log(EveryNth <= 0 ? std::string("fault: no throttling")
                           : "fault: every " + std::to_string(EveryNth) + ". submit gets NAK " + TwoDigits(Code));
}

void TSmscSimulator::DropSubmits(const std::string& Recipient, int Count) {
  FImpl->FSubmitFaults.DropNext(Recipient, Count);
  FImpl->Log("fault: the next " + std::to_string(Count) + " submits to " + SimLogText(Recipient) + " not answered");
}

void TSmscSimulator::SetReverseAnswers(bool Reverse) {
  FImpl->FSubmitFaults.SetReverse(Reverse);
  FImpl->Log(std::string("fault: answers of one read in reverse order ") + (Reverse ? "on" : "off"));
}

void TSmscSimulator::SetRecipientFault(const std::string& Recipient, const TSimRecipientFault& Fault) {
  FImpl->FSubmitFaults.SetRecipientFault(Recipient, Fault);
  FImpl->Log("fault: submits to " + SimLogText(Recipient) + ": answer " + std::to_string(Fault.AnswerLateMs) +
             " ms late" + (Fault.ForeignAdC ? ", another AdC" : "") +
             (Fault.DuplicateAfterMs != 0 ? ", again after " + std::to_string(Fault.DuplicateAfterMs) + " ms" : ""));
}

std::vector<TSimDecision> TSmscSimulator::SubmitDecisions() const { return FImpl->FSubmitFaults.Decisions(); }

void TSmscSimulator::SetAccountLimits(const TSimAccountLimits& Limits) {
  FImpl->FAccounts.SetLimits(Limits);
  FImpl->Log("account limits: " + LimitsText(Limits));
}

TSimAccountLimits TSmscSimulator::AccountLimits() const { return FImpl->FAccounts.Limits(); }

std::vector<TSimLoginDecision> TSmscSimulator::LoginDecisions() const { return FImpl->FAccounts.LoginDecisions(); }

std::vector<TSimFrame> TSmscSimulator::Frames() const { return FImpl->FRecord.Frames(); }
std::size_t TSmscSimulator::FrameCount() const { return FImpl->FRecord.Count(); }

long TSmscSimulator::WaitForFrameFrom(std::size_t From, const std::function<bool(const TSimFrame&)>& Pred,
                                      std::uint32_t TimeoutMs) const {
  return FImpl->FRecord.WaitFrom(From, Pred, TimeoutMs);
}

} // namespace tavrel
