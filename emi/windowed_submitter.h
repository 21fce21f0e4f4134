// TWindowedSubmitter: bulk submission (operation 51) with up to Window operations outstanding on
// one session, beside the engine's one-at-a-time transactions and on the same receive path.
//
// Each message gets a TRN from 00 to 99 that no other outstanding message holds; its answer is
// routed to it by the engine's request table, where the message holds its TRN under OT 51 from the
// moment it takes the TRN until the TRN is free again; it never reaches the backlog. An ACK whose
// SM names another recipient than the message's is not its answer (logged on channel 3). TRNs are
// handed out least recently freed first; a TRN whose message ended without an answer to its last
// write (a time-out, or a repeat whose earlier write may still be answered) is quarantined for
// kQuarantineFactor x RecTimeout, and an answer arriving for it meanwhile is dropped as late (channel
// 3), so that it is never taken for the next message's. A message not answered within the engine's
// RecTimeout is written again after RepeatTimeout, up to RepeatCount writes in all (0 or less: until answered); a repeat is the only
// time a message is written twice without a refusal between, and its result says so. A throttling
// refusal (a NAK whose code is in ThrottleCodes) pauses all writing (BackoffMs, doubled for each
// such refusal in a row up to MaxBackoffMs) and then sends the message again. A throttling refusal
// is never a message's final answer: ThrottleLimit throttling refusals in a row (no acceptance
// between), or one message refused more than MaxThrottled times, stop the submitter (nothing more
// is written, StopReason() says why) and such messages end NotSent (Unknown when a write of theirs
// went unanswered before). MaxPerSecond spaces every write evenly, resends included.
//
// A text the text layer splits (TSubmitMessage::EncodeText) goes out as its parts, each an operation
// 51 of its own with its own TRN in the window and the rules above applied to it alone: a part the
// SMSC accepted is never written again, a refused one only as a throttling refusal has it. The
// message still ends in one result, built from its parts' ends once all of them are known
// (TSubmitResult::Parts); a part that could not be written (a stop, a lost link) ends as not sent.
//
// Every message ends in exactly one TSubmitResult, queued in the order the results become known.
// Stop ends every write at once: no frame starts on the wire after it (a write under way completes,
// frames still queued never leave, a message waiting for room or for its next part, a repeat and a
// resend are not written). It then waits for the answers still owed, each no longer than its
// write's RecTimeout, so it ends once the last of them is in or overdue, and closes; a second Stop
// (from another thread while the first waits) closes at once. Close (also the
// destructor) reports every message still outstanding as Unknown; a link that breaks does the same,
// and messages submitted after it end as NotSent, unless a session keeper is attached
// (SetRelinkHandler, bulk_session_keeper.h): then they wait for the new session and go out on it, or
// end NotSent when the keeper gives up. A message written on a lost link is never written again by
// itself. No wait of Submit outlasts a Stop or a Close.
//
// Threads: Submit, the result calls, WaitIdle and Close from any host thread; on the engine's main
// thread their waits serve that thread's dispatcher, so deliveries keep reaching OnRxCommand. The
// reader thread takes answers (TakeAnswer); the submitter's own timer thread repeats, resends after a
// pause and ends time-outs. Submit and the timer queue frames; whatever has queued up goes to the
// engine's device in one write (the device's lock keeps it whole beside the engine's own writes):
// a message with nothing else in flight is written by its Submit at once; a host thread whose window
// is full, or that waits for anything, writes what has queued up itself; what a host leaves queued
// without either is written by the writer thread after a moment's grace (kWriterGrace), the time a
// host submitting in a loop needs to fill its window. A host that submits faster than the link takes
// frames so pays one system call per window's worth of answers, not per message, and hands nothing
// to another thread. A frame still queued when the link breaks or the submitter closes was never
// written: its message ends NotSent. A session keeper's thread tells of reopened links
// (RelinkDone) and may test the link with the engine's keepalive meanwhile. Lock order: FLock, then
// the request table's lock (a leaf: the table calls TakeAnswer under none of its own), and FLock,
// then the keeper's lock (its handler), and FLock, then the engine's parameters lock (a leaf: the
// recipient check reads SMT_INT_PREFIX), and FLock, then the dispatcher's lock (WakeWaiters) or the
// lock WaitResult's Or takes; FWriteLock is never held with FLock, and comes before the logger's lock.
// The reader takes FLock under the engine's gate (docs/engine.md).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emi/rate_gate.h"
#include "emi/request_table.h"
#include "emi/submit_fields.h"
#include "emi/submit_result.h"

namespace tavrel {

class TEMIClient;
class TDispatcher;

struct TWindowedSubmitterOptions {
  int Window = 10;                    // operations outstanding at most, 1 to 100
  double MaxPerSecond = 0;            // writes per second at most (each part of a split message one); 0: no limit
  std::vector<int> ThrottleCodes{4};  // NAK codes that mean "slow down" (04: operation not allowed)
  std::uint32_t BackoffMs = 500;      // first pause after a throttling refusal
  std::uint32_t MaxBackoffMs = 8000;  // longest pause
  int MaxThrottled = 10;              // a message refused once more for throttling ends not sent and stops submitting
  int ThrottleLimit = 20;             // this many throttling refusals in a row stop the submitter; 0: never
  // With a rate that a controller lowers on throttling (SetMaxPerSecond): the two rules above count
  // only the refusals taken while the rate is at most this (the controller's floor), so that they
  // never stop a run that is still learning the account's limit. 0: every refusal counts.
  double CountThrottlingAtOrBelow = 0;
};

class TWindowedSubmitter : private TRequestOwner {
public:
  // The engine must outlive the submitter. Holds its messages' keys in the engine's request table
  // and takes the engine's link-broken listener for its lifetime.
  explicit TWindowedSubmitter(TEMIClient& Engine, TWindowedSubmitterOptions Options = {});
  ~TWindowedSubmitter();  // Close()
  TWindowedSubmitter(const TWindowedSubmitter&) = delete;
  TWindowedSubmitter& operator=(const TWindowedSubmitter&) = delete;

  // Writes the message (each of its parts in turn) as soon as the window, the rate and any
  // throttling pause allow (waiting for that) and returns its id (1, 2, ...), by which its result is
  // known. Never raises for the link: a message that cannot be written ends as NotSent, and so does
  // one the text layer cannot write (a sender, a text needing more than Text.MaxParts parts).
  std::uint64_t Submit(const TSubmitMessage& Message);

  // The next result, without waiting; false when none is ready.
  bool TakeResult(TSubmitResult& Result);
  // The next result, waiting at most TimeoutMs for it; false on time-out, or when Or() holds first.
  // Or is called under the submitter's lock (it may take only a leaf lock of its own); on the
  // engine's main thread a Wake() of that thread's dispatcher has it looked at again at once.
  bool WaitResult(TSubmitResult& Result, std::uint32_t TimeoutMs, const std::function<bool()>& Or = nullptr);
  // Waits at most TimeoutMs until every message submitted so far has its result; true when so.
  bool WaitIdle(std::uint32_t TimeoutMs);

  int Outstanding() const;            // operations (parts) written or waiting to be written again, not yet ended
  std::uint64_t Submitted() const;    // messages given to Submit
  std::uint64_t Completed() const;    // results produced (taken or not)

  // Writes nothing new from its call on (Submit ends its message or the parts left as NotSent,
  // frames still queued end NotSent, repeats and resends are not written; a message written before
  // that ends Unknown, its Repeats saying whether it was written more than once), waits for the
  // answers already owed (each until its write's RecTimeout is over), then Close. Logs "Submitting
  // stopped" on channel 3 once no write is under way any more. A second Stop, from another thread
  // while the first waits (or after a StopWriting), closes at once. Any thread.
  void Stop();
  // The first half of Stop, returning at once: nothing new is written from its call on, answers
  // still come in and time-outs still end their messages. Any thread; the first Stop or
  // StopWriting counts, later ones do nothing.
  void StopWriting();
  // Stops taking answers and reports every message still outstanding as Unknown. Twice is harmless.
  void Close();

  // Why the submitter stopped writing by itself (a run of throttling refusals); empty otherwise.
  std::string StopReason() const;

  // Changes MaxPerSecond (0: no limit) from the next write on. Any thread, the answer observer's
  // included: it takes no lock.
  void SetMaxPerSecond(double PerSecond) { FRate.Set(PerSecond); }
  double MaxPerSecond() const { return FRate.PerSecond(); }

  // One answer (ACK or NAK) taken for an operation of this submitter, as monitoring counts it.
  struct TAnswer {
    int NakCode = -1;          // -1: an ACK
    bool Throttling = false;   // a NAK whose code is one of ThrottleCodes (the operation is sent again)
    std::chrono::steady_clock::duration RoundTrip{};  // from the operation's latest write to its answer
  };
  // Told of every answer taken, on the reader thread under the submitter's lock: it may only update
  // atomics or take a leaf lock of its own. Set before the first Submit; null detaches.
  void SetAnswerObserver(std::function<void(const TAnswer&)> Observer);

  // Session keeping. With a handler set, a lost link holds every later message back (Submit waits)
  // until RelinkDone (they go out on the new session) or RelinkFailed (they end NotSent, naming
  // Reason). The handler is told of each loss under the submitter's lock: it may only take a lock
  // of its own and signal. Set it before the first Submit; null detaches.
  void SetRelinkHandler(std::function<void()> OnLinkLost);
  void RelinkDone();
  void RelinkFailed(const std::string& Reason);
  // The keeper found the link dead (a keepalive without answer): handled as a lost link.
  void BreakLink();
  bool LinkDown() const;
  // Returns once no write of the lost session is under way: from then on nothing written before the
  // loss can reach a new session.
  void DrainWrites();

private:
  using TClock = std::chrono::steady_clock;
  using TTime = TClock::time_point;

  enum class TSlotState {
    Free,
    Sent,     // written; Due is the end of its answer's wait
    Waiting,  // to be written again at Due (a repeat, or a resend after a throttling pause)
    Cooling,  // ended without an answer to every write: quarantined until Due, late answers dropped
  };
  struct TSlot {
    TSlotState State = TSlotState::Free;
    std::uint64_t Id = 0;
    int Part = 0;       // of a split message, 1 to its count (FSplits); 0: a message of one operation
    std::string Frame;
    std::string AdC;    // the recipient as written, which its ACK must name
    std::string SCTS;   // the time stamp of the ACK being taken
    TTime Due{};
    TTime FirstWrite{};
    TTime LastWrite{};  // its latest write (a repeat's, a resend's): an answer's round trip starts here
    int Attempts = 0;   // writes counted against RepeatCount since the last throttling refusal
    int Writes = 0;
    int Repeats = 0;
    int Throttled = 0;
    int ThrottledCounted = 0;    // of Throttled, those CountThrottlingAtOrBelow counts
    bool PendingRepeat = false;  // Waiting after a time-out: the next write is a repeat
    bool RepeatQueued = false;   // its last write queued was a repeat (counted in Repeats already)
    bool LastThrottled = false;  // Waiting after a throttling refusal
  };
  static constexpr int kTRNs = 100;
  // A TRN that ended without an answer stays out of use this many RecTimeouts: an answer later than
  // that is dropped as late only while its TRN is not used again, and then its AdC still has to match.
  static constexpr int kQuarantineFactor = 4;
  // How long the writer thread leaves frames queued by a host thread before it writes them itself.
  static constexpr std::chrono::microseconds kWriterGrace{200};

  // The parts of a split message ended so far; the message's result goes out with its last.
  struct TSplit {
    int Ended = 0;
    TTime FirstWrite{};
    std::string Recipient;
    std::vector<TSubmitPartResult> Parts;
  };

  // Reader thread: the answer under a TRN of ours (held from TakeFreeTRN to Release).
  bool TakeAnswer(const TEmiFrame& Frame) override;
  void RoutingEnded() override;
  // A slot freed or a result queued: wakes the waiters, or, while an answer is being taken, leaves
  // that to RoutingEnded.
  void Changed();
  // Part (1-based) of split message Id ended as Result says.
  void PartEnded(std::uint64_t Id, int Part, TSubmitResult Result, TTime Now);
  // Waits until the message may be written (true) or Submit must give up (false, Why says why).
  bool WaitToWrite(std::unique_lock<std::mutex>& Lock, std::string& Why);
  void Finish(int TRN, TSubmitStatus Status, std::string Text, TDateTime Stamp, int Code, TTime Now);
  void PushResult(TSubmitResult Result);
  int TakeFreeTRN();
  TTime AnswerDue(TTime Written) const;  // the end of the wait for the answer to a write at Written
  void Release(int TRN);  // back into the free order
  bool Stopping() const { return FStopping || !FStopReason.empty(); }
  void HaltForThrottling(int Code, bool OneMessage);
  // Under FLock: ends a message whose last write was refused for throttling. Not sent, unless a
  // write of it went unanswered before (a repeat was written): that write may have reached the SMSC.
  void EndThrottled(int TRN, const std::string& Why, TTime Now);
  // A frame queued for the writer thread: the message it belongs to, and where it ends in FOut.
  struct TQueuedFrame {
    std::size_t End;
    int TRN;
    std::uint64_t Id;
  };
  // Under FLock. WakeLater leaves telling an idle writer to WakeWriterIfPending, called once FLock is
  // let go (or before a wait under it): woken under the lock, the writer would only block on it.
  void Queue(int TRN, const std::string& Frame, bool WakeLater = false);
  void WakeWriterIfPending();
  // Under FLock, which it lets go while writing: writes what has queued up, unless another thread
  // is writing a batch already (that one goes on with it).
  void FlushQueued(std::unique_lock<std::mutex>& Lock);
  // Under FLock, by the reader (after answers) and the timer thread (after a pass): an idle writer
  // is told of frames a host left queued without waking it.
  void WakeWriterForLeftFrames();
  // Writes Bytes (the frames' ends given by Frames, for the log) while the link of Epoch is the
  // current one (no loss since); returns the bytes written.
  std::size_t WriteFrames(const std::string& Bytes, const std::vector<TQueuedFrame>& Frames, std::uint64_t Epoch);
  // The messages of Unwritten and of the frames still queued (frames that never left) end NotSent;
  // the rest outstanding Unknown.
  void LinkLost(const std::vector<TQueuedFrame>& Unwritten);
  // Frames that never left: a first write ends its message NotSent (Why); a repeat is taken back
  // from the counts, its message left to its earlier write's answer; a resend after a throttling
  // refusal ends it NotSent.
  void EndUnwritten(const std::vector<TQueuedFrame>& Unwritten, const char* Why);
  // Under FLock, by the first Stop: nothing is written from here on.
  void Halt();
  void ReportOutstanding(TSubmitStatus Status, const std::string& Text);
  void TimerRun();
  void WriterRun();
  bool IsThrottleCode(int Code) const;
  // Waits until Ready() holds (evaluated under FLock) or Until passes, serving the main thread's
  // dispatcher when called on it. Returns Ready().
  template <class Pred>
  bool WaitFor(std::unique_lock<std::mutex>& Lock, Pred Ready, TTime Until);
  void WakeWaiters();

  TEMIClient& FEngine;
  const TWindowedSubmitterOptions FOptions;
  std::shared_ptr<TDispatcher> FMain;  // the engine's main thread's, when built on it; read-only

  mutable std::mutex FLock;            // guards everything below up to FTimer
  std::condition_variable FChanged;    // a slot freed, a result queued, closed
  std::condition_variable FTimerWake;  // an earlier deadline than the timer's, or closed
  std::condition_variable FWriterWake; // frames queued, or closed
  std::string FOut;                    // frames queued for the writer thread, in order
  std::vector<TQueuedFrame> FOutFrames;  // the frames of FOut
  bool FWriterIdle = false;            // the writer thread waits for frames (then Queue wakes it)
  bool FFlushing = false;              // a thread has taken a batch from FOut and writes it
  // A host thread has filled its window and written its batch itself; cleared when the writer finds
  // frames a host left behind. While set, Submit does not wake the writer for a frame of its burst.
  bool FHostFills = false;
  // Set under FLock by Queue(WakeLater), taken by WakeWriterIfPending on the same thread.
  std::atomic<bool> FWriterWakePending{false};
  std::array<TSlot, kTRNs> FSlots;
  int FInUse = 0;                      // slots Sent or Waiting
  int FCooling = 0;                    // slots Cooling
  bool FMainWaiting = false;           // the main thread waits in WaitFor (then results wake it)
  bool FTakingAnswer = false;          // the reader thread is in TakeAnswer
  bool FChangedDeferred = false;       // waiters to wake at RoutingEnded
  std::deque<std::uint8_t> FFree;      // free TRNs 01 to 99, least recently freed first (00 apart)
  int FThrottledInARow = 0;            // throttling refusals since the last acceptance
  std::string FStopReason;             // set once by a run of throttling refusals
  bool FStopping = false;              // Stop called: nothing more is written
  // Set once under FLock by Stop or a throttling give-up, read by WriteFrames under FWriteLock: no
  // write starts after it.
  std::atomic<bool> FHalted{false};
  bool FStopNow = false;               // a second Stop: the first one's wait ends
  std::uint64_t FNextId = 1;
  std::uint64_t FCompleted = 0;
  std::deque<TSubmitResult> FResults;
  // FResults' size, stored under FLock and read without it by TakeResult's quick look.
  std::atomic<std::size_t> FResultsQueued{0};
  std::map<std::uint64_t, TSplit> FSplits;  // split messages with parts not ended yet, by id
  TTime FBackoffUntil{};
  std::uint32_t FBackoffMs = 0;        // the current pause; 0 after an acceptance
  TRateGate FRate;                     // MaxPerSecond; its rate also set without FLock (SetMaxPerSecond)
  TTime FTimerTarget = TTime::max();   // when the timer thread wakes next
  bool FClosed = false;
  bool FLinkLost = false;
  std::function<void()> FOnLinkLost;   // the keeper's: while set, a lost link is waited out
  std::function<void(const TAnswer&)> FOnAnswer;  // SetAnswerObserver's, called by the reader thread
  std::string FRelinkFailure;          // the keeper gave up: why
  // Counts link losses. Bumped under FLock and read under FWriteLock by writers, so that a frame
  // meant for a lost session is never written on the next one.
  std::atomic<std::uint64_t> FLinkEpoch{0};

  std::mutex FJoinLock;                // one Close joins the threads, the others wait for it
  std::thread FTimer;                  // started by the constructor, joined by Close
  std::thread FWriter;                 // started by the constructor, joined by Close
  // One write at a time, so that a short write's rest never interleaves with another's: the writer
  // thread's, or a lone message's from its submitting thread. Never held with FLock.
  std::mutex FWriteLock;
};

} // namespace tavrel
