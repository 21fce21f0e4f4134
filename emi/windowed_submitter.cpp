#include "emi/windowed_submitter.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "connection/communication_connection.h"
#include "emi/emi_client.h"
#include "emi/emi_error.h"
#include "emi/format.h"
#include "emi/operations.h"
#include "emi/recipient_match.h"
#include "platform/dispatcher.h"
#include "platform/string_list.h"

namespace tavrel {

namespace {

// The longest single wait while serving the main thread's dispatcher; the condition is re-checked
// after it (a wake-up normally ends it much sooner).
constexpr std::uint32_t kServeSliceMs = 1000;

std::chrono::milliseconds Ms(int Value) { return std::chrono::milliseconds(Value < 0 ? 0 : Value); }

std::string Seconds(std::chrono::steady_clock::duration D) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(D).count());
  return text;
}

} // namespace

TWindowedSubmitter::TWindowedSubmitter(TEMIClient& Engine, TWindowedSubmitterOptions Options)
    : TRequestOwner(true), FEngine(Engine), FOptions([&] {
        Options.Window = std::clamp(Options.Window, 1, kTRNs);
        Options.MaxThrottled = std::max(0, Options.MaxThrottled);
        return Options;
      }()),
      FRate(FOptions.MaxPerSecond) {
  if (FEngine.IsMainThread()) FMain = TDispatcher::ForCurrentThread();
  for (int trn = 1; trn < kTRNs; ++trn) FFree.push_back(static_cast<std::uint8_t>(trn));
  FTimer = std::thread([this] { TimerRun(); });
  FWriter = std::thread([this] { WriterRun(); });
  FEngine.SetLinkBrokenListener([this] {
    std::lock_guard<std::mutex> guard(FLock);
    LinkLost({});
  });
}

TWindowedSubmitter::~TWindowedSubmitter() { Close(); }

void TWindowedSubmitter::Close() {
  // First stop taking answers (this waits for one being taken), then end what is outstanding.
  FEngine.Requests().Detach(*this);
  FEngine.SetLinkBrokenListener(nullptr);
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (!FClosed) {
      FClosed = true;
      std::vector<TQueuedFrame> unwritten;
      unwritten.swap(FOutFrames);
      FOut.clear();
      EndUnwritten(unwritten, "not sent: the submitter was closed");
      ReportOutstanding(TSubmitStatus::Unknown, "the session was closed before the SMSC answered");
    }
  }
  FTimerWake.notify_all();
  FWriterWake.notify_all();
  FChanged.notify_all();
  WakeWaiters();
  std::lock_guard<std::mutex> join(FJoinLock);
  if (FTimer.joinable() && FTimer.get_id() != std::this_thread::get_id()) FTimer.join();
  if (FWriter.joinable() && FWriter.get_id() != std::this_thread::get_id()) FWriter.join();
}

void TWindowedSubmitter::Stop() {
  std::unique_lock<std::mutex> lock(FLock);
  if (FStopping || FClosed) {
    // The second stop: no more waiting for answers.
    FStopNow = true;
    FChanged.notify_all();
    lock.unlock();
    WakeWaiters();
    Close();
    return;
  }
  lock.unlock();
  StopWriting();
  lock.lock();
  // Only the answers owed are waited for: the timer ends each written message whose answer is
  // overdue, so the wait ends on the last answer or time-out, RecTimeout from now at the latest.
  WaitFor(lock, [this] { return FInUse == 0 || FStopNow || FClosed; },
          TClock::now() + Ms(FEngine.RecTimeout()));
  lock.unlock();
  Close();
}

void TWindowedSubmitter::StopWriting() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FStopping || FClosed) return;
    Halt();
  }
  // A write that started before the halt completes; none starts after it.
  std::lock_guard<std::mutex> drained(FWriteLock);
  FEngine.Log(LogChannelError, "Submitting stopped: nothing more is written");
}

void TWindowedSubmitter::Halt() {
  FStopping = true;
  FHalted.store(true);
  std::vector<TQueuedFrame> queued;
  queued.swap(FOutFrames);
  FOut.clear();
  EndUnwritten(queued, "not sent: the submitter was stopped");
  // Nothing is owed to a message waiting to be written again: its last write's answer time is over
  // (a repeat), or that write was refused (a resend after a throttling refusal).
  const TTime now = TClock::now();
  for (int trn = 0; trn < kTRNs; ++trn) {
    TSlot& s = FSlots[trn];
    if (s.State != TSlotState::Waiting) continue;
    if (s.LastThrottled)
      EndThrottled(trn, "the submitter was stopped (it was waiting after a throttling refusal)", now);
    else
      Finish(trn, TSubmitStatus::Unknown, "written, not answered in time, not repeated: the submitter was stopped",
             0, 0, now);
  }
  FChanged.notify_all();
  FTimerWake.notify_all();
  WakeWaiters();
}

void TWindowedSubmitter::SetAnswerObserver(std::function<void(const TAnswer&)> Observer) {
  std::lock_guard<std::mutex> guard(FLock);
  FOnAnswer = std::move(Observer);
}

std::string TWindowedSubmitter::StopReason() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FStopReason;
}

// ---- waiting

void TWindowedSubmitter::WakeWaiters() {
  if (FMain) FMain->Wake();
}

template <class Pred>
bool TWindowedSubmitter::WaitFor(std::unique_lock<std::mutex>& Lock, Pred Ready, TTime Until) {
  // What this thread queued goes out before it waits (perhaps for those frames' answers).
  FlushQueued(Lock);
  if (FMain && FMain->IsCurrentThread()) {
    // Serve the main thread meanwhile: the engine hands deliveries to the host through it, and a
    // host that is not served holds the reader thread back (and with it every answer).
    struct TMark {
      bool& Flag;
      explicit TMark(bool& F) : Flag(F) { Flag = true; }
      ~TMark() { Flag = false; }  // FLock is held again on every way out
    } mark(FMainWaiting);
    while (!Ready()) {
      const TTime now = TClock::now();
      if (now >= Until) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Until - now).count() + 1;
      const auto slice = static_cast<std::uint32_t>(std::min<long long>(left, kServeSliceMs));
      Lock.unlock();
      FMain->RunUntil(
          [&] {
            std::lock_guard<std::mutex> guard(FLock);
            return Ready();
          },
          slice);
      Lock.lock();
    }
    return true;
  }
  if (Until == TTime::max()) {
    FChanged.wait(Lock, Ready);
    return true;
  }
  return FChanged.wait_until(Lock, Until, Ready);
}

// ---- submitting

std::uint64_t TWindowedSubmitter::Submit(const TSubmitMessage& Message) {
  // The frames are built before the lock, with TRN 00 that the lock's holder sets: the reader thread,
  // which takes every answer under the same lock, is held up by the message for as short as can be.
  std::vector<std::string> frames;
  std::vector<std::string> recipients;
  std::string invalid;  // why the message cannot be written at all
  try {
    const std::vector<std::string> parts = BuildSubmitDataParts(FEngine, Message);
    frames.reserve(parts.size());
    recipients.reserve(parts.size());
    for (const std::string& data : parts) {
      frames.push_back(BuildFrame(kOpSubmit, 0, 0, data));
      recipients.push_back(GetField(data, 0));
    }
  } catch (const std::exception& e) {
    invalid = e.what();
  }
  // Declared before the lock, so it runs once the lock is let go: the writer is told of this
  // message's frame when it can take it at once.
  struct TWakeWriter {
    TWindowedSubmitter& Self;
    ~TWakeWriter() { Self.WakeWriterIfPending(); }
  } wakeWriter{*this};
  std::unique_lock<std::mutex> lock(FLock);
  const std::uint64_t id = FNextId++;
  if (!invalid.empty()) {
    TSubmitResult r;
    r.Id = id;
    r.Status = TSubmitStatus::NotSent;
    r.Text = "not sent: " + invalid;
    PushResult(std::move(r));
    return id;
  }
  const int count = static_cast<int>(frames.size());
  if (count > 1) FSplits[id].Parts.resize(frames.size());
  for (int part = 0; part < count; ++part) {
    std::string why;
    bool written = WaitToWrite(lock, why);
    int trn = -1;
    if (written) {
      trn = TakeFreeTRN();
      const TTime now = TClock::now();
      TSlot& s = FSlots[trn];
      s.State = TSlotState::Sent;
      s.Id = id;
      s.Part = count > 1 ? part + 1 : 0;
      SetFrameTRN(frames[part], static_cast<std::uint8_t>(trn));
      s.Frame = std::move(frames[part]);
      s.AdC = std::move(recipients[part]);
      s.FirstWrite = now;
      s.LastWrite = now;
      s.Due = AnswerDue(now);
      s.Attempts = 1;
      s.Writes = 1;
      s.Repeats = 0;
      s.Throttled = 0;
      s.ThrottledCounted = 0;
      s.PendingRepeat = false;
      s.RepeatQueued = false;
      s.LastThrottled = false;
      ++FInUse;
      if (count > 1 && part == 0) {
        FSplits[id].FirstWrite = now;
        FSplits[id].Recipient = s.AdC;
      }
      FRate.Take(now);
      if (s.Due < FTimerTarget) FTimerWake.notify_one();
      if (FInUse > 1 || !FOut.empty()) {
        Queue(trn, s.Frame, true);
        // A full window: this thread waits next, so it writes what has queued up itself, in one
        // write, rather than leave it to the writer thread.
        if (FInUse >= FOptions.Window || FInUse + FCooling >= kTRNs) {
          FHostFills = true;
          FlushQueued(lock);
        } else if (FHostFills && FInUse - static_cast<int>(FOutFrames.size()) >= std::max(1, FOptions.Window / 2)) {
          // A host seen filling its window fills it again at once: the writer thread is not woken
          // for this frame. Should the host stop here, the next answer to one of the messages in
          // flight (half a window of them at least), or the next deadline of one, wakes the writer
          // (WakeWriterForLeftFrames); a frame's answer is waited for from its write on.
          FWriterWakePending.store(false, std::memory_order_relaxed);
        }
        continue;
      }
      // Nothing else in flight: write it from here rather than wake the writer thread, whose hop
      // would be a good part of a lone message's round trip.
      const std::vector<TQueuedFrame> lone{{s.Frame.size(), trn, id}};
      const std::string frame = s.Frame;
      const std::uint64_t epoch = FLinkEpoch.load();
      lock.unlock();
      const std::size_t done = WriteFrames(frame, lone, epoch);
      lock.lock();
      if (done == 0 && FHalted.load()) {
        // Stopped before it went out.
        EndUnwritten(lone, "not sent: the submitter was stopped");
        why = "not sent: the submitter was stopped";
        written = false;
      } else if (done < frame.size()) {
        // A loss found by another thread meanwhile has ended the message already.
        if (FLinkEpoch.load() == epoch) LinkLost(done == 0 ? lone : std::vector<TQueuedFrame>{});
        why = kNotSentLinkLost;
        written = false;
      }
    }
    if (written) continue;
    // This part (unless the lost link ended it) and the ones after it are never written.
    if (count == 1) {
      if (trn < 0) {
        TSubmitResult r;
        r.Id = id;
        r.Status = TSubmitStatus::NotSent;
        r.Text = why;
        PushResult(std::move(r));
      }
      return id;
    }
    for (int rest = trn < 0 ? part : part + 1; rest < count; ++rest) {
      TSubmitResult r;
      r.Status = TSubmitStatus::NotSent;
      r.Text = why;
      PartEnded(id, rest + 1, std::move(r), TClock::now());
    }
    return id;
  }
  return id;
}

bool TWindowedSubmitter::WaitToWrite(std::unique_lock<std::mutex>& lock, std::string& Why) {
  // With a session keeper a lost link is waited out: the message goes out on the new session.
  const auto relinking = [this] { return FOnLinkLost && FRelinkFailure.empty(); };
  const auto stopped = [&] { return FClosed || (FLinkLost && !relinking()) || Stopping(); };
  for (;;) {
    if (stopped()) {
      Why = FClosed     ? "not sent: the submitter was closed"
            : FStopping ? "not sent: the submitter was stopped"
            : FLinkLost ? kNotSentLinkLost +
                              (FRelinkFailure.empty() ? std::string() : " (" + FRelinkFailure + ")")
                        : "not sent: " + FStopReason;
      return false;
    }
    if (FLinkLost) {
      WaitFor(lock, [&] { return stopped() || !FLinkLost; }, TTime::max());
      continue;
    }
    const TTime gate = std::max(FBackoffUntil, FRate.NextAt());
    if (TClock::now() < gate) {
      WaitFor(lock, [&] { return stopped() || FLinkLost; }, gate);
      continue;
    }
    if (FInUse < FOptions.Window && FInUse + FCooling < kTRNs) return true;
    WaitFor(lock,
            [&] { return stopped() || FLinkLost || (FInUse < FOptions.Window && FInUse + FCooling < kTRNs); },
            TTime::max());
  }
}

void TWindowedSubmitter::PartEnded(std::uint64_t Id, int Part, TSubmitResult R, TTime Now) {
  const auto it = FSplits.find(Id);
  if (it == FSplits.end() || Part < 1 || Part > static_cast<int>(it->second.Parts.size())) return;
  TSplit& split = it->second;
  TSubmitPartResult& p = split.Parts[static_cast<std::size_t>(Part - 1)];
  p.Status = R.Status;
  p.TimeStamp = R.TimeStamp;
  p.ErrorCode = R.ErrorCode;
  p.Text = std::move(R.Text);
  p.SCTS = std::move(R.SCTS);
  p.Writes = R.Writes;
  p.Repeats = R.Repeats;
  p.Throttled = R.Throttled;
  if (split.Recipient.empty()) split.Recipient = std::move(R.Recipient);
  if (++split.Ended < static_cast<int>(split.Parts.size())) return;
  TSubmitResult r;
  r.Id = Id;
  r.Recipient = std::move(split.Recipient);
  r.Parts = std::move(split.Parts);
  r.ElapsedMs = split.FirstWrite == TTime{} ? 0
                : static_cast<std::uint32_t>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(Now - split.FirstWrite).count());
  SummarizeParts(r);
  FSplits.erase(it);
  PushResult(std::move(r));
}

int TWindowedSubmitter::TakeFreeTRN() {
  // Least recently freed first, so that a TRN comes back as late as possible. The engine's own
  // commands (login, keepalive, a single Submit) always go out with TRN 00; 00 is taken only when
  // every other TRN is, so that an answer to one of those is not taken for a message of ours (and
  // the other way round) unless the whole window of 100 is in use.
  // The TRN is held in the engine's request table from here until Release: its answers, late ones
  // included, are routed here.
  int trn = -1;
  if (!FFree.empty()) {
    trn = FFree.front();
    FFree.pop_front();
  } else if (FSlots[0].State == TSlotState::Free) {
    trn = 0;
  }
  if (trn >= 0) FEngine.Requests().Hold(static_cast<std::uint8_t>(trn), kOpSubmit, *this);
  return trn;  // -1 not reached: the caller saw a free slot under the same lock
}

TWindowedSubmitter::TTime TWindowedSubmitter::AnswerDue(TTime Written) const {
  return Written + Ms(FEngine.RecTimeout());
}

void TWindowedSubmitter::Release(int TRN) {
  FSlots[TRN].State = TSlotState::Free;
  FEngine.Requests().Release(static_cast<std::uint8_t>(TRN), kOpSubmit, *this);
  if (TRN != 0) FFree.push_back(static_cast<std::uint8_t>(TRN));
}

// ---- answers (reader thread)

bool TWindowedSubmitter::IsThrottleCode(int Code) const {
  return std::find(FOptions.ThrottleCodes.begin(), FOptions.ThrottleCodes.end(), Code) !=
         FOptions.ThrottleCodes.end();
}

bool TWindowedSubmitter::TakeAnswer(const TEmiFrame& Frame) {
  const int TRN = Frame.TRN;
  const char c = Frame.Verdict;  // 'A' or 'N'; anything else is no answer
  if (Frame.OT != kOpSubmit || TRN >= kTRNs || c == 0) return false;
  const std::string& Data = Frame.Data;

  std::string dropped;  // a line for channel 3, written after FLock
  struct TLogAfter {
    TEMIClient& Engine;
    std::string& Line;
    ~TLogAfter() {
      if (!Line.empty()) Engine.Log(LogChannelError, Line);
    }
  } logAfter{FEngine, dropped};

  std::lock_guard<std::mutex> guard(FLock);
  struct TTaking {
    bool& Flag;
    explicit TTaking(bool& F) : Flag(F) { Flag = true; }
    ~TTaking() { Flag = false; }
  } taking(FTakingAnswer);
  TSlot& s = FSlots[TRN];
  if (s.State == TSlotState::Cooling && TRN != 0) {
    // Its message has ended without this answer: taken for nothing, never for the next message.
    dropped = "Late answer dropped: TRN " + std::to_string(TRN) + ", the message had ended without it";
    return true;
  }
  // A free TRN is not waiting for an answer: the answer to an operation of the engine's own goes on
  // to the backlog as the engine's rules say.
  if (s.State != TSlotState::Sent && s.State != TSlotState::Waiting) return false;
  const TTime now = TClock::now();
  if (c == 'A') {
    // SM is "<recipient>:<time stamp>" (some SMSCs leave it empty): an ACK that names another
    // recipient answers something else, whatever its TRN.
    const std::string_view sm = AckSM(Data);
    const std::size_t colon = sm.find(':');
    if (colon != std::string_view::npos &&
        !SameRecipient(sm.substr(0, colon), s.AdC, FEngine.Param("SMT_INT_PREFIX"))) {
      dropped = "Answer not taken: TRN " + std::to_string(TRN) + " acknowledges " + std::string(sm.substr(0, colon)) +
                ", its message is to " + s.AdC;
      return false;
    }
    FBackoffMs = 0;
    FThrottledInARow = 0;
    if (FOnAnswer) FOnAnswer({-1, false, now - s.LastWrite});
    if (colon != std::string_view::npos) s.SCTS.assign(sm.substr(colon + 1));
    Finish(TRN, TSubmitStatus::Accepted, std::string(), SubmitAckTimeStamp(Data), 0, now);
    return true;
  }
  const int code = Frame.NakCode;
  const bool throttled = IsThrottleCode(code);
  if (FOnAnswer) FOnAnswer({code, throttled, now - s.LastWrite});
  // The observer has just told a rate controller of this refusal: the rate read here is the one
  // the controller holds after it.
  const bool counted = throttled && (FOptions.CountThrottlingAtOrBelow <= 0 ||
                                     FRate.PerSecond() <= FOptions.CountThrottlingAtOrBelow * 1.000001);
  if (counted && ((++FThrottledInARow >= FOptions.ThrottleLimit && FOptions.ThrottleLimit > 0) ||
                  s.ThrottledCounted >= FOptions.MaxThrottled) &&
      FStopReason.empty())
    HaltForThrottling(code, s.ThrottledCounted >= FOptions.MaxThrottled);
  if (counted) ++s.ThrottledCounted;
  if (throttled && Stopping()) {
    ++s.Throttled;
    EndThrottled(TRN, FStopping ? std::string("the submitter was stopped") : FStopReason, now);
    return true;
  }
  if (throttled) {
    // The SMSC asks to slow down: pause every write, then send this one again.
    ++s.Throttled;
    s.LastThrottled = true;
    s.PendingRepeat = false;
    FBackoffMs = FBackoffMs == 0 ? FOptions.BackoffMs : std::min(FBackoffMs * 2, FOptions.MaxBackoffMs);
    FBackoffUntil = std::max(FBackoffUntil, now + std::chrono::milliseconds(FBackoffMs));
    s.State = TSlotState::Waiting;
    s.Due = FBackoffUntil;
    if (s.Due < FTimerTarget) FTimerWake.notify_one();
    return true;
  }
  Finish(TRN, TSubmitStatus::Refused, EMIErrorText(code), 0, code, now);
  return true;
}

void TWindowedSubmitter::HaltForThrottling(int Code, bool OneMessage) {
  char code[8];
  std::snprintf(code, sizeof code, "%02d", Code);
  FStopReason = OneMessage ? "the SMSC refused a submission " + std::to_string(FOptions.MaxThrottled + 1) +
                                 " times for throttling (NAK " + code + "); submitting was stopped"
                           : "the SMSC refused " + std::to_string(FThrottledInARow) +
                                 " submissions in a row for throttling (NAK " + code + "); submitting was stopped";
  // As a Stop: frames still queued never leave, and messages waiting out a throttling pause are
  // not written again.
  FHalted.store(true);
  std::vector<TQueuedFrame> queued;
  queued.swap(FOutFrames);
  FOut.clear();
  EndUnwritten(queued, ("not sent: " + FStopReason).c_str());
  const TTime now = TClock::now();
  for (int trn = 0; trn < kTRNs; ++trn) {
    TSlot& s = FSlots[trn];
    if (s.State == TSlotState::Waiting && s.LastThrottled) EndThrottled(trn, FStopReason, now);
  }
  FChanged.notify_all();
  FTimerWake.notify_all();
  WakeWaiters();
}

void TWindowedSubmitter::EndThrottled(int TRN, const std::string& Why, TTime Now) {
  if (FSlots[TRN].Repeats > 0)
    Finish(TRN, TSubmitStatus::Unknown, "written, not answered in time, its repeat refused for throttling: " + Why, 0,
           0, Now);
  else
    Finish(TRN, TSubmitStatus::NotSent, "not sent: " + Why, 0, 0, Now);
}

void TWindowedSubmitter::Finish(int TRN, TSubmitStatus Status, std::string Text, TDateTime Stamp, int Code,
                                TTime Now) {
  TSlot& s = FSlots[TRN];
  TSubmitResult r;
  r.Id = s.Id;
  r.Status = Status;
  r.TimeStamp = Stamp;
  r.ErrorCode = Code;
  r.Text = std::move(Text);
  r.Writes = s.Writes;
  r.Repeats = s.Repeats;
  r.Throttled = s.Throttled;
  r.ElapsedMs = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Now - s.FirstWrite).count());
  r.Recipient = std::move(s.AdC);
  r.SCTS = std::move(s.SCTS);
  s.AdC.clear();
  s.SCTS.clear();
  --FInUse;
  s.Frame.clear();
  const int part = s.Part;
  s.Part = 0;
  // An answer to one of its writes may still come when it ended without one, or after a repeat (the
  // answer taken may be the earlier write's): keep the TRN out of use meanwhile.
  const bool answered = Status == TSubmitStatus::Accepted || Status == TSubmitStatus::Refused;
  if (s.Repeats > 0 || (!answered && s.Writes > 0 && Status != TSubmitStatus::NotSent)) {
    s.State = TSlotState::Cooling;
    s.Due = Now + Ms(FEngine.RecTimeout()) * kQuarantineFactor;
    ++FCooling;
    if (s.Due < FTimerTarget) FTimerWake.notify_one();
  } else {
    Release(TRN);
  }
  if (part == 0) {
    PushResult(std::move(r));
    return;
  }
  PartEnded(r.Id, part, std::move(r), Now);
  // A place in the window is free even when the message's result is not known yet.
  Changed();
}

void TWindowedSubmitter::PushResult(TSubmitResult Result) {
  FResults.push_back(std::move(Result));
  FResultsQueued.store(FResults.size(), std::memory_order_relaxed);
  ++FCompleted;
  Changed();
}

void TWindowedSubmitter::Changed() {
  // Answers come many to a read: their waiters are told once, when the read's answers are all in.
  if (FTakingAnswer) {
    FChangedDeferred = true;
    return;
  }
  FChanged.notify_all();
  if (FMainWaiting) WakeWaiters();
}

void TWindowedSubmitter::RoutingEnded() {
  std::lock_guard<std::mutex> guard(FLock);
  WakeWriterForLeftFrames();
  if (!FChangedDeferred) return;
  FChangedDeferred = false;
  FChanged.notify_all();
  if (FMainWaiting) WakeWaiters();
}

// ---- time-outs, repeats and resends (timer thread)

void TWindowedSubmitter::TimerRun() {
  std::unique_lock<std::mutex> lock(FLock);
  while (!FClosed) {
    const TTime now = TClock::now();
    const int repeatCount = FEngine.RepeatCount();
    TTime next = TTime::max();
    for (int trn = 0; trn < kTRNs; ++trn) {
      TSlot& s = FSlots[trn];
      if (s.State == TSlotState::Free) continue;
      if (s.Due <= now) {
        switch (s.State) {
          case TSlotState::Sent:
            if (FStopping) {
              // Stopped: its answer is no longer owed, and it is not written again.
              Finish(trn, TSubmitStatus::Unknown, "written, not answered in time, not repeated: the submitter was stopped",
                     0, 0, now);
              if (s.State == TSlotState::Free) continue;
            } else if (repeatCount <= 0 || s.Attempts < repeatCount) {
              s.State = TSlotState::Waiting;
              s.PendingRepeat = true;
              s.Due = now + Ms(FEngine.RepeatTimeout());
            } else {
              Finish(trn, TSubmitStatus::NoAnswer,
                     "the SMSC never answered: " + std::to_string(s.Attempts) +
                         (s.Attempts == 1 ? " attempt, " : " attempts, ") + Seconds(now - s.FirstWrite) +
                         " waited",
                     0, 0, now);
              // Quarantined now (or free): its deadline still counts for this pass's next wake-up.
              if (s.State == TSlotState::Free) continue;
            }
            break;
          case TSlotState::Waiting:
            if (Stopping()) {
              // Submitting stopped (by Stop, or by itself): nothing more is written.
              const std::string why = FStopping ? std::string("the submitter was stopped") : FStopReason;
              if (s.LastThrottled)
                EndThrottled(trn, why, now);
              else
                Finish(trn, TSubmitStatus::Unknown, "written, not answered, not repeated: " + why, 0, 0, now);
              if (s.State == TSlotState::Free) continue;
            } else if (now < FBackoffUntil) {
              s.Due = FBackoffUntil;
            } else if (now < FRate.NextAt()) {
              s.Due = FRate.NextAt();
            } else {
              FRate.Take(now);
              if (s.PendingRepeat) ++s.Repeats;
              if (s.LastThrottled) s.Attempts = 0;  // a refused write does not count against the repeats
              s.RepeatQueued = s.PendingRepeat;
              s.PendingRepeat = false;
              s.LastThrottled = false;
              s.State = TSlotState::Sent;
              s.Due = AnswerDue(now);
              s.LastWrite = now;
              ++s.Attempts;
              ++s.Writes;
              Queue(trn, s.Frame);
            }
            break;
          case TSlotState::Cooling:
            Release(trn);
            --FCooling;
            FChanged.notify_all();
            if (FMainWaiting) WakeWaiters();
            continue;
          case TSlotState::Free:
            continue;
        }
      }
      next = std::min(next, s.Due);
    }
    WakeWriterForLeftFrames();
    FTimerTarget = next;
    if (next == TTime::max())
      FTimerWake.wait(lock);
    else
      FTimerWake.wait_until(lock, next);
    FTimerTarget = TTime::min();
  }
}

// ---- results

bool TWindowedSubmitter::TakeResult(TSubmitResult& Result) {
  // A host that polls after every Submit mostly finds nothing: that answer costs no lock, which the
  // reader thread needs for every answer.
  if (FResultsQueued.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> guard(FLock);
  if (FResults.empty()) return false;
  Result = std::move(FResults.front());
  FResults.pop_front();
  FResultsQueued.store(FResults.size(), std::memory_order_relaxed);
  return true;
}

bool TWindowedSubmitter::WaitResult(TSubmitResult& Result, std::uint32_t TimeoutMs, const std::function<bool()>& Or) {
  std::unique_lock<std::mutex> lock(FLock);
  WaitFor(lock, [this, &Or] { return !FResults.empty() || (Or && Or()); },
          TClock::now() + std::chrono::milliseconds(TimeoutMs));
  if (FResults.empty()) return false;
  Result = std::move(FResults.front());
  FResults.pop_front();
  FResultsQueued.store(FResults.size(), std::memory_order_relaxed);
  return true;
}

bool TWindowedSubmitter::WaitIdle(std::uint32_t TimeoutMs) {
  std::unique_lock<std::mutex> lock(FLock);
  return WaitFor(lock, [this] { return FCompleted + 1 >= FNextId; },
                 TClock::now() + std::chrono::milliseconds(TimeoutMs));
}

int TWindowedSubmitter::Outstanding() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FInUse;
}

std::uint64_t TWindowedSubmitter::Submitted() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FNextId - 1;
}

std::uint64_t TWindowedSubmitter::Completed() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FCompleted;
}

} // namespace tavrel
