/*
 * Receives one client's bytes on a thread of its own while other threads write to the same socket.
 * Start launches Run, which does the optional TLS handshake, loops over short receives that feed
 * the chunk handler, then closes the socket and calls the closed handler. Stop, RequestAbort and
 * RequestClose act through flags that Run looks at between slices. TRNs, pending operations, the
 * window count and answer times sit under FStateLock, apart from FWriteLock, so a slow write does
 * not hold them up.
 */
#include "tools/smsc_sim/sim_connection.h"

#include <chrono>
#include <exception>

namespace tavrel {

namespace {
// How long one receive waits: the longest a Stop or an abort request waits for the reader thread
// (the socket layer has no way to wake a blocked receive from another thread).
constexpr std::uint32_t ReceiveSliceMs = 100;
} // namespace

TSimConnection::TSimConnection(int Id, std::unique_ptr<TSocketStream> Stream, TChunkHandler OnChunk,
                               TClosedHandler OnClosed)
    : FId(Id), FStream(std::move(Stream)), FOnChunk(std::move(OnChunk)), FOnClosed(std::move(OnClosed)) {
  // Read before any reader thread exists, so Peer() needs no lock. Stream must not be null.
  FPeer = FStream->PeerName();
}

TSimConnection::~TSimConnection() { Stop(); }

void TSimConnection::Start(std::unique_ptr<TTlsSession> Tls, std::uint32_t TlsTimeoutMs) {
  if (Tls) {
    FStream->AttachTls(std::move(Tls));
    FTls = true;
    FTlsTimeoutMs = TlsTimeoutMs;
  }
  // Started last: the thread reads FTls and FTlsTimeoutMs without a lock.
  FReader = std::thread([this] { Run(); });
}

// OnTls runs with FWriteLock held, so its handler must not Write to this connection: the lock is
// not recursive.
bool TSimConnection::Handshake() {
  // Writers (a greeting, a keepalive) wait here until the session is up.
  std::lock_guard<std::mutex> Guard(FWriteLock);
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FTlsTimeoutMs);
  std::string Error;
  for (;;) {
    if (FStop.load() || FAbort.load()) {
      Error = "stopped during the TLS handshake";
      break;
    }
    // Checked before each step, so a time-out of 0 fails without trying one.
    if (std::chrono::steady_clock::now() >= Deadline) {
      Error = "the client did not finish the TLS handshake within " + std::to_string(FTlsTimeoutMs) + " ms";
      break;
    }
    const auto Progress = FStream->TlsHandshakeStep(ReceiveSliceMs, Error);
    if (Progress == TSocketStream::TTlsProgress::Done) {
      if (OnTls) OnTls(*this, true, FStream->TlsDescription());
      return true;
    }
    if (Progress == TSocketStream::TTlsProgress::Failed) break;
  }
  if (OnTls) OnTls(*this, false, Error);
  return false;
}

void TSimConnection::Stop() {
  FStop.store(true);
  // Not joinable when Start was never called; the socket is then closed here directly.
  if (FReader.joinable()) FReader.join();
  CloseStream(false);
}

void TSimConnection::Run() {
  char Buffer[4096];
  bool Reset = false;
  // A failed handshake ends the connection in order: the alert has gone out already.
  if (FTls && !Handshake()) FStop.store(true);
  while (!FStop.load() && !FCloseAsked.load()) {
    if (FAbort.load()) {
      Reset = true;
      break;
    }
    {
      // Paused: wait for the resume, looking at Stop and the abort request every slice.
      std::unique_lock<std::mutex> Guard(FPauseLock);
      if (FPaused) {
        // An early or spurious wake does no harm: the loop tests the flags and FPaused again.
        FPauseChanged.wait_for(Guard, std::chrono::milliseconds(ReceiveSliceMs));
        continue;
      }
    }
    const int Count = FStream->Receive(Buffer, sizeof Buffer, ReceiveSliceMs);
    if (Count < 0) break;
    if (Count == 0) continue;
    try {
      FOnChunk(*this, std::string_view(Buffer, static_cast<std::size_t>(Count)));
    } catch (const std::exception&) {
      // A handler that cannot go on (out of memory) ends this client, not the simulator.
      Reset = true;
      break;
    }
  }
  CloseStream(Reset);
  if (FOnClosed) FOnClosed(*this);
}

// Runs at the end of Run and again from Stop; the IsOpen test keeps the second call off a closed
// socket.
void TSimConnection::CloseStream(bool Reset) {
  std::lock_guard<std::mutex> Guard(FWriteLock);
  if (FStream->IsOpen()) {
    if (Reset) FStream->Abort();
    else FStream->Close();
  }
  FFinished.store(true);
}

// The lock is held through the gaps too, so a close waits for the whole write. Pieces sent before
// a failure stay sent.
bool TSimConnection::Write(const std::vector<std::string>& Pieces, std::uint32_t GapMs) {
  std::lock_guard<std::mutex> Guard(FWriteLock);
  for (std::size_t I = 0; I < Pieces.size(); ++I) {
    if (I > 0 && GapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(GapMs));
    if (FFinished.load() || !FStream->IsOpen()) return false;
    if (!FStream->SendAll(Pieces[I])) return false;
  }
  return true;
}

void TSimConnection::SetPaused(bool Paused) {
  {
    std::lock_guard<std::mutex> Guard(FPauseLock);
    FPaused = Paused;
  }
  FPauseChanged.notify_all();
}

void TSimConnection::SetNextTRN(int TRN) {
  std::lock_guard<std::mutex> Guard(FStateLock);
  // Brings any int into 0..99, negative ones included: 103 gives 3, and -1 gives -1 + 100 = 99.
  FNextTRN = ((TRN % 100) + 100) % 100;
}

int TSimConnection::NextTRN() {
  std::lock_guard<std::mutex> Guard(FStateLock);
  const int TRN = FNextTRN;
  FNextTRN = (FNextTRN + 1) % 100;
  return TRN;
}

std::uint64_t TSimConnection::AddPending(int OT, int TRN, std::string Frame) {
  std::lock_guard<std::mutex> Guard(FStateLock);
  const std::uint64_t Serial = ++FNextSerial;
  // Replaces an unanswered entry with the same OT and TRN; the new Serial makes the old entry's
  // timer get Gone.
  FPending[{OT, TRN}] = TPending{Serial, std::move(Frame), 0};
  return Serial;
}

bool TSimConnection::TakePending(int OT, int TRN) {
  std::lock_guard<std::mutex> Guard(FStateLock);
  return FPending.erase({OT, TRN}) > 0;
}

TSimConnection::TResend TSimConnection::NextResend(int OT, int TRN, std::uint64_t Serial, int MaxResends,
                                                   std::string& Frame) {
  std::lock_guard<std::mutex> Guard(FStateLock);
  const auto It = FPending.find({OT, TRN});
  if (It == FPending.end() || It->second.Serial != Serial) return TResend::Gone;
  // With MaxResends 2 the first two calls return Again and the third GiveUp, so the frame goes out
  // three times at most.
  if (It->second.Resends >= MaxResends) {
    FPending.erase(It);
    return TResend::GiveUp;
  }
  ++It->second.Resends;
  Frame = It->second.Frame;
  return TResend::Again;
}

bool TSimConnection::LoggedIn() const {
  std::lock_guard<std::mutex> Guard(FStateLock);
  return FLoggedIn;
}

std::string TSimConnection::LoginUser() const {
  std::lock_guard<std::mutex> Guard(FStateLock);
  return FLoginUser;
}

void TSimConnection::SetLoginUser(std::string User) {
  std::lock_guard<std::mutex> Guard(FStateLock);
  FLoginUser = std::move(User);
  FLoggedIn = true;
}

bool TSimConnection::TakeWindowSlot(int Limit, int& Held) {
  std::lock_guard<std::mutex> Guard(FStateLock);
  // Set on refusal as well. With Limit 0 nothing is refused, but slots are still counted.
  Held = FWindowHeld;
  if (Limit > 0 && FWindowHeld >= Limit) return false;
  ++FWindowHeld;
  return true;
}

void TSimConnection::ReleaseWindowSlot() {
  std::lock_guard<std::mutex> Guard(FStateLock);
  if (FWindowHeld > 0) --FWindowHeld;
}

std::chrono::steady_clock::time_point TSimConnection::AnswerDue(std::chrono::steady_clock::time_point Wanted) {
  std::lock_guard<std::mutex> Guard(FStateLock);
  // If one answer is due at 500 ms and the next wants 200 ms, the second is moved to 500 ms too.
  if (Wanted < FLastAnswerDue) Wanted = FLastAnswerDue;
  FLastAnswerDue = Wanted;
  return Wanted;
}

} // namespace tavrel
