#include "emi/windowed_submitter.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "connection/communication_connection.h"
#include "emi/emi_client.h"
#include "emi/emi_error.h"
#include "emi/format.h"
#include "platform/dispatcher.h"
#include "platform/string_list.h"

namespace tavrel {

namespace {

constexpr std::uint8_t kOpSubmit = 51;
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
    : FEngine(Engine), FOptions([&] {
        Options.Window = std::clamp(Options.Window, 1, kTRNs);
        Options.MaxThrottled = std::max(0, Options.MaxThrottled);
        return Options;
      }()) {
  if (FEngine.IsMainThread()) FMain = TDispatcher::ForCurrentThread();
  FTimer = std::thread([this] { TimerRun(); });
  FEngine.SetResultClaimer(
      [this](std::uint8_t OT, std::uint8_t TRN, const std::string& Data) { return Claim(OT, TRN, Data); });
}

TWindowedSubmitter::~TWindowedSubmitter() { Close(); }

void TWindowedSubmitter::Close() {
  // First stop taking answers (this waits for a claim under way), then end what is outstanding.
  FEngine.SetResultClaimer(nullptr);
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (!FClosed) {
      FClosed = true;
      ReportOutstanding(TSubmitStatus::Unknown, "the session was closed before the SMSC answered", -1);
    }
  }
  FTimerWake.notify_all();
  FChanged.notify_all();
  WakeWaiters();
  if (FTimer.joinable() && FTimer.get_id() != std::this_thread::get_id()) FTimer.join();
}

// ---- waiting

void TWindowedSubmitter::WakeWaiters() {
  if (FMain) FMain->Wake();
}

template <class Pred>
bool TWindowedSubmitter::WaitFor(std::unique_lock<std::mutex>& Lock, Pred Ready, TTime Until) {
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
  const std::string data = BuildSubmitData(FEngine, Message);
  std::unique_lock<std::mutex> lock(FLock);
  const std::uint64_t id = FNextId++;
  const auto stopped = [this] { return FClosed || FLinkLost; };
  for (;;) {
    if (stopped()) {
      TSubmitResult r;
      r.Id = id;
      r.Status = TSubmitStatus::NotSent;
      r.Text = FClosed ? "not sent: the submitter was closed" : "not sent: the link to the SMSC was lost";
      PushResult(std::move(r));
      return id;
    }
    const TTime gate = std::max(FBackoffUntil, FNextWriteAt);
    if (TClock::now() < gate) {
      WaitFor(lock, stopped, gate);
      continue;
    }
    if (FInUse < FOptions.Window && FInUse + FCooling < kTRNs) break;
    WaitFor(lock, [&] { return stopped() || (FInUse < FOptions.Window && FInUse + FCooling < kTRNs); },
            TTime::max());
  }

  const int trn = FindFreeTRN();
  const TTime now = TClock::now();
  TSlot& s = FSlots[trn];
  s.State = TSlotState::Sent;
  s.Id = id;
  s.Frame = BuildFrame(kOpSubmit, static_cast<std::uint8_t>(trn), 0, data);
  s.FirstWrite = now;
  s.Due = now + Ms(FEngine.RecTimeout());
  s.Attempts = 1;
  s.Writes = 1;
  s.Repeats = 0;
  s.Throttled = 0;
  s.PendingRepeat = false;
  s.LastThrottled = false;
  ++FInUse;
  if (FOptions.MaxPerSecond > 0) {
    const auto interval = std::chrono::duration_cast<TClock::duration>(
        std::chrono::duration<double>(1.0 / FOptions.MaxPerSecond));
    FNextWriteAt = std::max(FNextWriteAt, now) + interval;
  }
  if (s.Due < FTimerTarget) FTimerWake.notify_one();
  const std::string frame = s.Frame;
  lock.unlock();

  if (!WriteFrames(frame)) {
    lock.lock();
    LinkLost(trn, id);
  }
  return id;
}

int TWindowedSubmitter::FindFreeTRN() {
  // Round TRNs 01 to 99, so that a TRN comes back as late as possible. The engine's own commands
  // (login, keepalive, a single Submit) always go out with TRN 00; 00 is taken only when every other
  // TRN is, so that an answer to one of those is not taken for a message of ours (and the other way
  // round) unless the whole window of 100 is in use.
  for (int i = 0; i < kTRNs - 1; ++i) {
    const int trn = 1 + (FNextTRN - 1 + i) % (kTRNs - 1);
    if (FSlots[trn].State == TSlotState::Free) {
      FNextTRN = trn % (kTRNs - 1) + 1;
      return trn;
    }
  }
  if (FSlots[0].State == TSlotState::Free) return 0;
  return -1;  // not reached: the caller saw a free slot under the same lock
}

bool TWindowedSubmitter::WriteFrames(const std::string& Bytes) {
  std::lock_guard<std::mutex> guard(FWriteLock);
  try {
    TCommunicationConnection* device = FEngine.ComDevice();
    if (device == nullptr || !FEngine.Active()) return false;
    if (FEngine.Logger() != nullptr) FEngine.Log(LogChannelTx, Bytes);
    if (device->Logger() != nullptr) device->Log(LogChannelTx, Bytes);
    std::size_t done = 0;
    while (done < Bytes.size()) {
      const int n = device->Write(Bytes.data() + done, static_cast<int>(Bytes.size() - done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TWindowedSubmitter::LinkLost(int FailedTRN, std::uint64_t FailedId) {
  if (FClosed || FLinkLost) {
    FChanged.notify_all();
    return;
  }
  FLinkLost = true;
  // The message whose write failed was not taken by the SMSC unless an earlier write of it was.
  const bool firstWrite = FailedTRN >= 0 && FSlots[FailedTRN].Id == FailedId && FSlots[FailedTRN].Writes == 1;
  ReportOutstanding(TSubmitStatus::Unknown, "the link to the SMSC was lost before it answered",
                    firstWrite ? FailedTRN : -1);
  FChanged.notify_all();
  WakeWaiters();
}

void TWindowedSubmitter::ReportOutstanding(TSubmitStatus Status, const std::string& Text, int NotSentTRN) {
  const TTime now = TClock::now();
  for (int trn = 0; trn < kTRNs; ++trn) {
    TSlot& s = FSlots[trn];
    if (s.State != TSlotState::Sent && s.State != TSlotState::Waiting) continue;
    if (trn == NotSentTRN) {
      Finish(trn, TSubmitStatus::NotSent, "not sent: the link to the SMSC was lost", 0, 0, now);
    } else if (s.State == TSlotState::Waiting && s.LastThrottled) {
      // Its last write was refused; it was waiting out the pause to be sent again.
      Finish(trn, TSubmitStatus::NotSent, "not sent: " + Text + " (it was waiting after a throttling refusal)",
             0, 0, now);
    } else {
      Finish(trn, Status, Text, 0, 0, now);
    }
  }
}

// ---- answers (reader thread)

bool TWindowedSubmitter::IsThrottleCode(int Code) const {
  return std::find(FOptions.ThrottleCodes.begin(), FOptions.ThrottleCodes.end(), Code) !=
         FOptions.ThrottleCodes.end();
}

bool TWindowedSubmitter::Claim(std::uint8_t OT, std::uint8_t TRN, const std::string& Data) {
  if (OT != kOpSubmit || TRN >= kTRNs) return false;
  // Field 0 of a result is "A" (ACK) or "N" (NAK, error code in field 1); anything else is no answer.
  const char c = Data.empty() || Data[0] == '/' ? ' ' : Data[0];
  if (c != 'A' && c != 'N') return false;

  std::lock_guard<std::mutex> guard(FLock);
  TSlot& s = FSlots[TRN];
  // A TRN that is free or cooling is not waiting for an answer: a late answer, or the answer to an
  // operation of the engine's own, goes on to the backlog as the engine's rules say.
  if (s.State != TSlotState::Sent && s.State != TSlotState::Waiting) return false;
  const TTime now = TClock::now();
  if (c == 'A') {
    FBackoffMs = 0;
    Finish(TRN, TSubmitStatus::Accepted, std::string(), SubmitAckTimeStamp(Data), 0, now);
    return true;
  }
  int code;
  if (!TryStrToInt(GetField(Data, 1), code)) code = -1;
  if (IsThrottleCode(code) && s.Throttled < FOptions.MaxThrottled) {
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
  --FInUse;
  s.Frame.clear();
  if (s.Repeats > 0) {
    // Another answer to one of its writes may still come: keep the TRN out of use meanwhile.
    s.State = TSlotState::Cooling;
    s.Due = Now + Ms(FEngine.RecTimeout());
    ++FCooling;
    if (s.Due < FTimerTarget) FTimerWake.notify_one();
  } else {
    s.State = TSlotState::Free;
  }
  PushResult(std::move(r));
}

void TWindowedSubmitter::PushResult(TSubmitResult Result) {
  FResults.push_back(std::move(Result));
  ++FCompleted;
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
    std::string batch;
    int firstTRN = -1;
    for (int trn = 0; trn < kTRNs; ++trn) {
      TSlot& s = FSlots[trn];
      if (s.State == TSlotState::Free) continue;
      if (s.Due <= now) {
        switch (s.State) {
          case TSlotState::Sent:
            if (repeatCount <= 0 || s.Attempts < repeatCount) {
              s.State = TSlotState::Waiting;
              s.PendingRepeat = true;
              s.Due = now + Ms(FEngine.RepeatTimeout());
            } else {
              Finish(trn, TSubmitStatus::NoAnswer,
                     "the SMSC never answered: " + std::to_string(s.Attempts) +
                         (s.Attempts == 1 ? " attempt, " : " attempts, ") + Seconds(now - s.FirstWrite) +
                         " waited",
                     0, 0, now);
              continue;
            }
            break;
          case TSlotState::Waiting:
            if (now < FBackoffUntil) {
              s.Due = FBackoffUntil;
            } else {
              if (s.PendingRepeat) ++s.Repeats;
              if (s.LastThrottled) s.Attempts = 0;  // a refused write does not count against the repeats
              s.PendingRepeat = false;
              s.LastThrottled = false;
              s.State = TSlotState::Sent;
              s.Due = now + Ms(FEngine.RecTimeout());
              ++s.Attempts;
              ++s.Writes;
              batch += s.Frame;
              if (firstTRN < 0) firstTRN = trn;
            }
            break;
          case TSlotState::Cooling:
            s.State = TSlotState::Free;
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
    if (!batch.empty()) {
      FTimerTarget = TTime::min();  // busy: whoever sets a deadline need not wake us
      lock.unlock();
      const bool ok = WriteFrames(batch);
      lock.lock();
      if (!ok) LinkLost(-1, 0);
      continue;
    }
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
  std::lock_guard<std::mutex> guard(FLock);
  if (FResults.empty()) return false;
  Result = std::move(FResults.front());
  FResults.pop_front();
  return true;
}

bool TWindowedSubmitter::WaitResult(TSubmitResult& Result, std::uint32_t TimeoutMs) {
  std::unique_lock<std::mutex> lock(FLock);
  if (!WaitFor(lock, [this] { return !FResults.empty(); }, TClock::now() + std::chrono::milliseconds(TimeoutMs)))
    return false;
  Result = std::move(FResults.front());
  FResults.pop_front();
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
