// One client of the simulator: its socket and reader thread, the counter of the TRNs the simulator
// uses towards it, and the operations it has not acknowledged yet.
//
// Threads: the reader thread receives, hands each chunk to OnChunk and, when asked to, resets the
// connection; any thread may Write (writers are serialised by FWriteLock, which is also held while
// the reader thread closes the socket, so a write never meets a closed handle).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "emi/frame_reader.h"
#include "platform/socket.h"
#include "platform/tls.h"

namespace tavrel {

class TSimConnection {
public:
  using TChunkHandler = std::function<void(TSimConnection&, std::string_view)>;
  using TClosedHandler = std::function<void(TSimConnection&)>;

  TSimConnection(int Id, std::unique_ptr<TSocketStream> Stream, TChunkHandler OnChunk, TClosedHandler OnClosed);
  ~TSimConnection();  // Stop()
  TSimConnection(const TSimConnection&) = delete;
  TSimConnection& operator=(const TSimConnection&) = delete;

  // Runs the TLS handshake first (on the reader thread) when a session is given; writes wait for it.
  // OnTls reports the outcome on the reader thread: ok and the session's description, or the reason
  // it failed (the connection then ends).
  void Start(std::unique_ptr<TTlsSession> Tls = nullptr, std::uint32_t TlsTimeoutMs = 10000);
  std::function<void(TSimConnection&, bool Ok, const std::string& Text)> OnTls;  // set before Start
  // Ends the reader thread and closes the socket in order. Not from the reader thread itself.
  void Stop();
  // Asks the reader thread to reset the connection (no orderly close); it does so within its
  // receive time-out.
  void RequestAbort() { FAbort.store(true); }
  // Asks the reader thread to close the connection in order (after what was written).
  void RequestClose() { FCloseAsked.store(true); }
  // While paused the reader thread reads nothing: what the client writes piles up in the socket, as
  // with a peer that has stopped reading.
  void SetPaused(bool Paused);

  int Id() const { return FId; }
  const std::string& Peer() const { return FPeer; }
  bool Open() const { return !FFinished.load(); }

  // Writes the pieces in order, with GapMs between them, as one unit no other writer interrupts.
  // False when the connection is gone.
  bool Write(const std::vector<std::string>& Pieces, std::uint32_t GapMs);

  // The next TRN of an operation the simulator originates: 0..99, then 0 again.
  int NextTRN();
  // Makes TRN the next one NextTRN returns (a TRN used again on purpose).
  void SetNextTRN(int TRN);

  // Operations waiting for the client's result, keyed by OT and TRN. Serial tells a resend timer
  // whether the entry is still the one it was set for (a TRN comes round again after 100).
  std::uint64_t AddPending(int OT, int TRN, std::string Frame);
  bool TakePending(int OT, int TRN);
  enum class TResend { Gone, Again, GiveUp };
  // For a resend timer: Gone when answered (or replaced); GiveUp, removing the entry, when it was
  // already sent MaxResends more times; otherwise Again, counting one more send, with its frame.
  TResend NextResend(int OT, int TRN, std::uint64_t Serial, int MaxResends, std::string& Frame);

  // The user of the last accepted login (for notifications of submits without an originator);
  // LoggedIn is true once a login has been accepted on this connection.
  std::string LoginUser() const;
  bool LoggedIn() const;
  void SetLoginUser(std::string User);

  // The submissions of this session whose answers have not left yet (for the account's window):
  // TakeWindowSlot counts one more unless Limit (> 0) are held already; ReleaseWindowSlot when its
  // answer leaves. Held receives the count before.
  bool TakeWindowSlot(int Limit, int& Held);
  void ReleaseWindowSlot();
  // The time an answer wanted at Wanted leaves: never before an answer scheduled earlier through
  // here, so that the answers of the session keep the order of their requests.
  std::chrono::steady_clock::time_point AnswerDue(std::chrono::steady_clock::time_point Wanted);

  // When the client last wrote something (steady clock, ms): for the idle time-out. Stamped by the
  // reader thread, read by the scheduler's.
  std::atomic<std::int64_t> LastHeardMs{0};

  // Reader thread only.
  TFrameCutter Cutter;
  // Set once by the owner right after creation, then read-only: lets handlers on the reader thread
  // schedule work for this connection without holding it alive.
  std::weak_ptr<TSimConnection> Self;

private:
  struct TPending {
    std::uint64_t Serial;
    std::string Frame;
    int Resends;
  };

  void Run();
  bool Handshake();
  void CloseStream(bool Reset);

  const int FId;
  std::string FPeer;                     // set before the reader starts, then read-only
  std::unique_ptr<TSocketStream> FStream;  // receive: reader thread; send/close: under FWriteLock
  TChunkHandler FOnChunk;
  TClosedHandler FOnClosed;

  std::mutex FWriteLock;                 // serialises writes and the close of FStream
  std::thread FReader;                   // started by Start, joined by Stop
  bool FTls = false;                     // set by Start, then read by the reader thread only
  std::uint32_t FTlsTimeoutMs = 0;       // likewise
  std::atomic<bool> FStop{false};        // set by Stop
  std::atomic<bool> FAbort{false};       // set by RequestAbort
  std::atomic<bool> FCloseAsked{false};  // set by RequestClose, read by the reader thread
  std::atomic<bool> FFinished{false};    // set by the reader thread when the socket is closed
  std::mutex FPauseLock;                 // guards FPaused; the reader waits on FPauseChanged under it
  std::condition_variable FPauseChanged;
  bool FPaused = false;

  mutable std::mutex FStateLock;         // guards FNextTRN, FPending, FNextSerial, FLoginUser, FLoggedIn,
                                         // FWindowHeld, FLastAnswerDue
  int FNextTRN = 0;
  std::map<std::pair<int, int>, TPending> FPending;
  std::uint64_t FNextSerial = 0;
  std::string FLoginUser;
  bool FLoggedIn = false;
  int FWindowHeld = 0;
  std::chrono::steady_clock::time_point FLastAnswerDue{};
};

} // namespace tavrel
