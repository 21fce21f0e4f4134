// The windowed submitter's side of the link: its writer thread, the end of what a lost link or a
// close leaves unwritten, and the session keeper's hooks that let messages wait out a reconnect.
#include "emi/windowed_submitter.h"

#include <exception>

#include "connection/communication_connection.h"
#include "emi/emi_client.h"

namespace tavrel {

// ---- writing (writer thread)

void TWindowedSubmitter::Queue(int TRN, const std::string& Frame, bool WakeLater) {
  FOut += Frame;
  FOutFrames.push_back({FOut.size(), TRN, FSlots[TRN].Id});
  if (!FWriterIdle) return;
  if (WakeLater)
    FWriterWakePending.store(true, std::memory_order_relaxed);
  else
    FWriterWake.notify_one();
}

void TWindowedSubmitter::WakeWriterForLeftFrames() {
  if (!FOut.empty() && FWriterIdle && !FFlushing) FWriterWake.notify_one();
}

void TWindowedSubmitter::WakeWriterIfPending() {
  if (FWriterWakePending.exchange(false, std::memory_order_relaxed)) FWriterWake.notify_one();
}

void TWindowedSubmitter::WriterRun() {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    FWriterIdle = true;
    FWriterWake.wait(lock, [this] { return FClosed || !FOut.empty(); });
    FWriterIdle = false;
    if (FClosed) return;  // what is still queued was ended by Close
    // The thread that queued these frames is likely to queue more at once and, once its window is
    // full or it waits, to write them all itself: a moment's grace saves a write (and a hand-off)
    // per batch. Whatever is still queued after it is written from here.
    FWriterWake.wait_for(lock, kWriterGrace, [this] { return FClosed || FOut.empty(); });
    if (FClosed) return;
    // Frames still left: the host stopped short of filling its window, so it is not relied on.
    if (!FOut.empty()) FHostFills = false;
    FlushQueued(lock);
  }
}

void TWindowedSubmitter::FlushQueued(std::unique_lock<std::mutex>& Lock) {
  FWriterWakePending.store(false, std::memory_order_relaxed);
  std::string bytes;
  std::vector<TQueuedFrame> frames;
  // One thread takes batches at a time, so that they leave in the order they queued; it goes on
  // while frames queue up during its writes.
  while (!FOut.empty() && !FFlushing && !FClosed && !FHalted.load()) {
    FFlushing = true;
    bytes.clear();
    frames.clear();
    bytes.swap(FOut);
    frames.swap(FOutFrames);
    // The answer's wait starts as the frame leaves, however long it was queued.
    const TTime due = AnswerDue(TClock::now());
    for (const TQueuedFrame& f : frames) {
      TSlot& s = FSlots[f.TRN];
      if (s.Id == f.Id && s.State == TSlotState::Sent && s.Due < due) s.Due = due;
    }
    const std::uint64_t epoch = FLinkEpoch.load();
    Lock.unlock();
    const std::size_t done = WriteFrames(bytes, frames, epoch);
    Lock.lock();
    FFlushing = false;
    if (done == 0 && FHalted.load()) {
      // Stopped before this batch went out.
      EndUnwritten(frames, "not sent: the submitter was stopped");
      continue;
    }
    // After a loss found meanwhile by another thread, these messages have ended already.
    if (done == bytes.size() || FLinkEpoch.load() != epoch) continue;
    // Frames that start past what was written never left; a frame cut in the middle did, in part.
    std::vector<TQueuedFrame> unwritten;
    std::size_t start = 0;
    for (const TQueuedFrame& f : frames) {
      if (start >= done) unwritten.push_back(f);
      start = f.End;
    }
    LinkLost(unwritten);
  }
}

std::size_t TWindowedSubmitter::WriteFrames(const std::string& Bytes, const std::vector<TQueuedFrame>& Frames,
                                            std::uint64_t Epoch) {
  std::lock_guard<std::mutex> guard(FWriteLock);
  std::size_t done = 0;
  if (FLinkEpoch.load() != Epoch || FHalted.load()) return done;
  try {
    TCommunicationConnection* device = FEngine.ComDevice();
    if (device == nullptr || !FEngine.Active()) return 0;
    if (FEngine.Logger() != nullptr || device->Logger() != nullptr) {
      std::size_t start = 0;
      for (const TQueuedFrame& f : Frames) {
        FEngine.LogTx(Bytes.substr(start, f.End - start));
        start = f.End;
      }
    }
    FEngine.WriteBytes(Bytes, &done);
  } catch (const std::exception&) {
    // done holds what left before the failure: those frames may reach the SMSC, so they are not
    // reported as not sent.
  }
  return done;
}

void TWindowedSubmitter::EndUnwritten(const std::vector<TQueuedFrame>& Unwritten, const char* Why) {
  const TTime now = TClock::now();
  for (const TQueuedFrame& f : Unwritten) {
    TSlot& s = FSlots[f.TRN];
    if (s.Id != f.Id || s.State != TSlotState::Sent) continue;
    if (s.Writes == 1) {
      s.Writes = 0;  // the result counts only what went on the wire
      Finish(f.TRN, TSubmitStatus::NotSent, Why, 0, 0, now);
    } else if (s.RepeatQueued) {
      // An earlier write may still be answered, or be overdue already: that one decides.
      --s.Writes;
      --s.Repeats;
      --s.Attempts;
      s.RepeatQueued = false;
      s.Due = now;
      FTimerWake.notify_one();
    } else {
      // A resend after a throttling refusal: the write before it was refused.
      --s.Writes;
      Finish(f.TRN, TSubmitStatus::NotSent, std::string(Why) + " (it was waiting after a throttling refusal)", 0, 0,
             now);
    }
  }
}

void TWindowedSubmitter::LinkLost(const std::vector<TQueuedFrame>& Unwritten) {
  if (FClosed || FLinkLost) {
    FChanged.notify_all();
    return;
  }
  FLinkLost = true;
  ++FLinkEpoch;
  // What is still queued never reached the link either.
  EndUnwritten(Unwritten, kNotSentLinkLost);
  EndUnwritten(FOutFrames, kNotSentLinkLost);
  FOut.clear();
  FOutFrames.clear();
  ReportOutstanding(TSubmitStatus::Unknown, "the link to the SMSC was lost before it answered");
  if (FOnLinkLost) FOnLinkLost();
  FChanged.notify_all();
  WakeWaiters();
}

// ---- session keeping

void TWindowedSubmitter::SetRelinkHandler(std::function<void()> OnLinkLost) {
  std::lock_guard<std::mutex> guard(FLock);
  FOnLinkLost = std::move(OnLinkLost);
  FChanged.notify_all();
}

void TWindowedSubmitter::RelinkDone() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FLinkLost = false;
    // A TRN kept out of use for a late answer is free on a new session: answers of the lost one
    // can never come on it. A full window lost with the link would otherwise hold every message
    // of the new session back for the whole quarantine.
    for (int trn = 0; trn < kTRNs; ++trn)
      if (FSlots[trn].State == TSlotState::Cooling) {
        --FCooling;
        Release(trn);
      }
    FChanged.notify_all();
  }
  WakeWaiters();
}

void TWindowedSubmitter::RelinkFailed(const std::string& Reason) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FRelinkFailure.empty()) FRelinkFailure = Reason.empty() ? "no new session" : Reason;
    FChanged.notify_all();
  }
  WakeWaiters();
}

void TWindowedSubmitter::BreakLink() {
  std::lock_guard<std::mutex> guard(FLock);
  LinkLost({});
}

bool TWindowedSubmitter::LinkDown() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FLinkLost;
}

void TWindowedSubmitter::DrainWrites() { std::lock_guard<std::mutex> guard(FWriteLock); }

void TWindowedSubmitter::ReportOutstanding(TSubmitStatus Status, const std::string& Text) {
  const TTime now = TClock::now();
  for (int trn = 0; trn < kTRNs; ++trn) {
    TSlot& s = FSlots[trn];
    if (s.State != TSlotState::Sent && s.State != TSlotState::Waiting) continue;
    if (s.State == TSlotState::Waiting && s.LastThrottled) {
      // Its last write was refused; it was waiting out the pause to be sent again.
      EndThrottled(trn, Text + " (it was waiting after a throttling refusal)", now);
    } else {
      Finish(trn, Status, Text, 0, 0, now);
    }
  }
}

} // namespace tavrel
