// The receive side of TEMIClient: cutting the device's bytes into frames, validating, offering them to
// the host before acknowledgement, acknowledging, queueing, and handing over on the main thread.
#include <algorithm>
#include <chrono>
#include <thread>

#include "emi/delivery_items.h"
#include "emi/emi_async_thread.h"
#include "emi/emi_client.h"
#include "emi/format.h"
#include "emi/frame_reader.h"
#include "emi/operation_fields.h"
#include "emi/operations.h"
#include "emi/hex.h"
#include "platform/exceptions.h"

namespace tavrel {

namespace {

constexpr int kBacklogRefuse = 50;   // operations waiting: refuse (no acknowledgement) from here on
constexpr int kBacklogSlow = 10;     // ... sleep 1000 ms before acknowledging
constexpr int kBacklogThrottle = 5;  // ... sleep 200 ms
constexpr std::uint32_t kBacklogFullWaitMs = 10000;  // the longest the reader holds back at kBacklogRefuse

// Bounds far above anything a real SMSC reaches; only a flooding peer meets them, and what they drop
// is logged. Results are never acknowledged, so a dropped one costs the SMSC nothing; unread
// characters only feed OnRxChar, a view of the raw stream.
constexpr std::size_t kBacklogMax = 1000;           // entries; operations stop at kBacklogRefuse
// The same bounds in bytes: a frame may be 100 KB long, so entries alone would let a peer fill the
// backlog with 100 MB while the host is stalled (its output blocked, say). Real operations and
// results are a few hundred bytes: only a hostile peer gets near these.
constexpr std::size_t kBacklogBytesRefuse = 2 * 1024 * 1024;  // operations refused from here on
constexpr std::size_t kBacklogBytesMax = 8 * 1024 * 1024;     // results dropped from here on
constexpr std::size_t kRxCharsMax = 1024 * 1024;    // characters waiting for OnRxChar
constexpr int kChunkMax = 64 * 1024;                // bytes read per arrival; the reader reports the rest
constexpr std::uint32_t kDropLogIntervalMs = 1000;  // one line of dropped results per second at most
// The hand-off thread looks again at least this often while parts are held (a bound on the wait,
// far below INFINITE_WAIT); a deadline further off is simply waited for in steps.
constexpr std::uint64_t kHeldPartsWaitMaxMs = 60 * 60 * 1000;

// Time for the reassembly of long messages: monotonic, and unlike the 32-bit tick it never wraps.
std::uint64_t SteadyMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

} // namespace

void TEMIClient::DeviceRxChar(TComponent* /*Sender*/, int Count) {
  if (Count <= 0) return;
  const std::string chunk = FComDevice->ReceiveString(Count < kChunkMax ? Count : kChunkMax);

  // The last framing byte of the chunk tells whether a frame is left half received: commands wait for
  // it before writing, so the SMSC is never answered in the middle of its own frame.
  for (auto it = chunk.rbegin(); it != chunk.rend(); ++it) {
    if (*it == STX) {
      FFrameStart.store(GetTickCount32());
      FFrameOpen.store(true);
      FFrameIdle.ResetEvent();
      break;
    }
    if (*it == ETX) break;
  }
  // On leaving, the cutter tells whether a half frame is still waiting: one that ended, and one
  // that was given up (cut short by an STX, or too long), no longer holds commands back.
  struct TFrameClose {
    TEMIClient* Self;
    ~TFrameClose() {
      if (Self->FCutter.InFrame()) return;
      Self->FFrameOpen.store(false);
      Self->FFrameIdle.SetEvent();
    }
  } frameClose{this};

  // The owners of the answers in this read are told once they are all in, its acknowledgements leave
  // together and the host hears of its characters and frames, whatever way this ends.
  struct TBatchEnd {
    TEMIClient& Self;
    ~TBatchEnd() {
      Self.FlushAcknowledgements();
      Self.FRequests.EndBatch();
    }
  } batchEnd{*this};

  // The raw stream is kept only for a handler that takes it (events are fixed while a session runs):
  // characters nobody reads would cost a copy and a hand-over to the main thread per chunk.
  const bool keepChars = static_cast<bool>(OnRxChar);
  std::size_t charsDropped = 0;
  if (keepChars) {
    TLock guard(FLock);
    const std::size_t room = FRxChars.size() < kRxCharsMax ? kRxCharsMax - FRxChars.size() : 0;
    charsDropped = chunk.size() > room ? chunk.size() - room : 0;
    FRxChars.append(chunk, 0, chunk.size() - charsDropped);
    FHandOffDue = true;
  }
  if (charsDropped != 0)
    Log(LogChannelError, std::to_string(charsDropped) +
                             " received characters dropped: the host has not taken the ones before");

  FCutter.Feed(chunk);
  std::string frame;
  for (;;) {
    const bool complete = FCutter.Next(frame);
    LogDroppedHalfFrames();
    if (!complete) break;
    Log(LogChannelRx, frame);
    AcceptFrame(frame);
  }
}

void TEMIClient::LogDroppedResults(TTick now) {
  Log(LogChannelError, (FResultsDropped == 1 ? std::string("Result dropped: ")
                                               : std::to_string(FResultsDropped) + " results dropped: ") +
                           std::to_string(FBacklog.size()) + " received frames are waiting for the host");
  FResultsDropped = 0;
  FDropLoggedAt = now != 0 ? now : 1;  // 0: never logged
}

void TEMIClient::LogDroppedHalfFrames() {
  const TFrameCutter::TDropped dropped = FCutter.TakeDropped();
  if (dropped.Frames == 0) return;
  Log(LogChannelError, "Incomplete received datagram dropped (" + std::to_string(dropped.Frames) +
                           (dropped.Frames == 1 ? " datagram, " : " datagrams, ") +
                           std::to_string(dropped.Bytes) + " bytes)");
}

void TEMIClient::AcceptFrame(const std::string& frame) {
  std::string body;
  const TFrameVerdict verdict = ValidateFrame(frame, body);
  if (verdict != TFrameVerdict::Ok) {
    Log(LogChannelError, FrameVerdictText(verdict));
    return;
  }

  // Parsed once: the host's events, the request table and the backlog all read this.
  TEmiFrame f;
  bool processed = false;
  try {
    ParseFrame(std::move(body), f);
    // The host's handler and the back-pressure for operations may wait (for the main thread, which
    // may be detaching an owner): the answers taken so far are told first.
    if (!f.Result || OnRxCommandBeforeAcknowledge) FRequests.EndBatch();
    DoRxCommandBeforeAcknowledge(f.OT, f.TRN, f.Result, f.Data, processed);
    // A result answers the request waiting under its TRN and OT, if one does.
    if (f.Result && !processed) processed = FRequests.Route(f);
  } catch (...) {
    // A malformed TRN or OT, a host handler's error or the backlog's refusal: the frame is dropped
    // unacknowledged, so the SMSC sends it again.
    return;
  }

  const std::uint8_t ot = f.OT, trn = f.TRN;
  const bool result = f.Result;
  TLock guard(FLock);
  // A session that is closing, or an engine being freed, acknowledges nothing more: whatever it
  // acknowledges it must hand to the host, and after this point it may no longer be able to.
  if (!FAcknowledging.load()) return;
  if (!processed && result && (FBacklog.size() >= kBacklogMax || FBacklogBytes + f.Data.size() > kBacklogBytesMax)) {
    // Operations never get this far (they are refused at kBacklogRefuse); a flood of results does.
    // A dropped result must cost next to nothing: counted, and said at most once a second.
    ++FResultsDropped;
    const TTick now = GetTickCount32();
    if (FDropLoggedAt == 0 || TickDiff(now, FDropLoggedAt) >= kDropLogIntervalMs) LogDroppedResults(now);
    return;
  }
  if (FResultsDropped != 0) LogDroppedResults(GetTickCount32());
  bool queued = false;
  if (!processed) {
    // A part of a long message waits for the rest of its set; it is acknowledged all the same.
    TDeliveryReassembly::THandOver handOver;
    bool duplicate = false;
    if (!result && ot == kOpDeliver && FReassembly.Offer(f.Body, trn, f.Data, SteadyMs(), handOver, duplicate)) {
      if (duplicate) Log(LogChannelError, "A part of a long message came again and was dropped (TRN " +
                                              std::to_string(trn) + ")");
      queued = !handOver.Bodies.empty();
      const char* why = handOver.ReusedSets != 0 ? "a new long message reused its reference"
                                                 : "too many long messages incomplete";
      QueueHandedOver(std::move(handOver), why);
    } else {
      QueueForHost(std::move(f));
      queued = true;
    }
  }
  Acknowledge(ot, trn, result);
  FLastActivity.store(GetTickCount32());
  if (!processed) {
    if (queued) FRxEvent.SetEvent();
    // The hand-off thread is woken once for the whole read, or before the reader next waits for
    // anything (HandOffQueued): one wake per frame would have the main thread dispatch one at a time.
    FHandOffDue = true;
  }
}

void TEMIClient::HandOffQueued() {
  if (!FHandOffDue) return;
  FHandOffDue = false;
  FAsyncThread->WakeEvent.SetEvent();
}

void TEMIClient::QueueForHost(TEmiFrame&& f) {
  // The host reads the data string only: the whole body beside it would double what waits.
  std::string().swap(f.Body);
  FBacklogBytes += f.Data.size();
  FBacklog.push_back(std::move(f));
}

void TEMIClient::QueueHandedOver(TDeliveryReassembly::THandOver&& handOver, const char* why) {
  for (auto& b : handOver.Bodies) {
    TEmiFrame f;
    try {
      ParseFrame(std::move(b), f);
    } catch (...) {
      continue;  // cannot happen: every part was parsed as it came, and a joined body is built from them
    }
    QueueForHost(std::move(f));
  }
  if (handOver.IncompleteSets != 0)
    Log(LogChannelError, std::to_string(handOver.IncompleteSets) +
                             (handOver.IncompleteSets == 1 ? " long message" : " long messages") +
                             " handed over incomplete, as " + std::to_string(handOver.IncompleteParts) +
                             (handOver.IncompleteParts == 1 ? " part (" : " parts (") + why + ")");
}

std::uint32_t TEMIClient::HeldPartsWaitMs() const {
  TLock guard(FLock);
  const auto deadline = FReassembly.NextDeadlineMs();
  if (!deadline) return INFINITE_WAIT;
  const std::uint64_t now = SteadyMs();
  // One millisecond past the deadline, so that the wait never ends just short of it.
  return *deadline < now ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(*deadline - now + 1, kHeldPartsWaitMaxMs));
}

void TEMIClient::HandOverExpiredParts() {
  TLock guard(FLock);
  if (!FReassembly.NextDeadlineMs()) return;
  TDeliveryReassembly::THandOver handOver = FReassembly.Expire(SteadyMs());
  if (handOver.Bodies.empty()) return;
  QueueHandedOver(std::move(handOver), "time-out");
  FRxEvent.SetEvent();
}

void TEMIClient::HandOverHeldParts() {
  TLock guard(FLock);
  if (FReassembly.OpenSets() == 0) return;
  QueueHandedOver(FReassembly.Flush(), "the session closed");
  FRxEvent.SetEvent();
}

bool TEMIClient::SmscKeepAliveFilter(std::uint8_t aOT, const std::string& aData) const {
  if (aOT != kOpDeliver || ParamInt("SMSC_KEEPALIVE_CMD", -1) != aOT) return false;
  // The recipient first, as the host's decoder reads it: a delivery to anyone else is no keepalive,
  // and the whole delivery is decoded (again, by the host) only for one that may be.
  if (FromSMSCAddress(GetField(aData, op5x::AdC)) != Param("SMSC_KEEPALIVE_DA")) return false;
  try {
    const auto item = DecodeDeliverySM(aData);
    const std::string text = item->Bin ? StrToHex(item->Msg) : item->Msg;
    return item->SourceNumber == Param("SMSC_KEEPALIVE_OA") && text == Param("SMSC_KEEPALIVE_TEXT");
  } catch (const std::exception&) {
    // Fields the decoder cannot read: not the SMSC's keepalive, whatever it is (the host decides).
    return false;
  }
}

void TEMIClient::DoRxCommandBeforeAcknowledge(std::uint8_t aOT, std::uint8_t aTRN, bool aResult,
                                              const std::string& aData, bool& aProcessed) {
  if (!aResult && SmscKeepAliveFilter(aOT, aData)) {
    // The SMSC's own keepalive: acknowledged, never shown to the host.
    aProcessed = true;
    return;
  }
  if (OnRxCommandBeforeAcknowledge) {
    // The host's handler may take its time or send a command: what this read has acknowledged so far
    // leaves first.
    FlushAcknowledgements();
    OnRxCommandBeforeAcknowledge(this, aOT, aTRN, aResult, aData, aProcessed);
  }
  if (aResult) return;

  // Back-pressure on a host that does not keep up: slow the reader down, and refuse outright (the
  // SMSC repeats unacknowledged operations) once too much is waiting. The pauses are the longest a
  // slow host gets; each ends as soon as the host has taken what waits.
  const int waiting = BacklogCount();
  if (waiting >= kBacklogRefuse || BacklogBytes() >= kBacklogBytesRefuse) {
    // Back-pressure first: the reader reads nothing more until the host has taken some (a command
    // that holds the hand-over in its last pause ends it soon). Refused (the SMSC repeats it) only
    // when the host has taken nothing for kBacklogFullWaitMs, or while a command waits for its
    // answer, which may be behind this frame in the stream.
    WaitBacklogBelow(kBacklogRefuse, kBacklogFullWaitMs, true, kBacklogBytesRefuse);
    if (BacklogCount() >= kBacklogRefuse || BacklogBytes() >= kBacklogBytesRefuse) throw EAbort();
  }
  // While a command's attempt runs, commands are held for its end: the host cannot take anything,
  // and a pause would only hold back the command's own answer behind these frames until its wait
  // ran out and the operation were written again. The refusal above still bounds the backlog.
  if (FAsyncThread->HoldCommands.load()) return;
  if (waiting >= kBacklogSlow) WaitBacklogBelow(kBacklogSlow, 1000);
  WaitBacklogBelow(kBacklogThrottle, 200);
}

void TEMIClient::WaitBacklogBelow(int limit, std::uint32_t ms, bool unlessAwaitingAnswer, std::size_t bytesLimit) {
  const auto below = [&] {
    return (static_cast<int>(FBacklog.size()) < limit && FBacklogBytes < bytesLimit) || !FAcknowledging.load() ||
           (unlessAwaitingAnswer && FCommandAwaiting);
  };
  {
    TLock guard(FLock);
    if (below()) return;
  }
  // The SMSC is not kept waiting for what was acknowledged before the pause.
  FlushAcknowledgements();
  std::unique_lock<TCriticalSection> lock(FLock);
  FBacklogShrunk.wait_for(lock, std::chrono::milliseconds(ms), below);
}

void TEMIClient::StopAcknowledging() {
  TLock guard(FLock);
  FAcknowledging.store(false);
  FBacklogShrunk.notify_all();  // a reader pausing for the host gives up at once
}

void TEMIClient::Acknowledge(std::uint8_t aOT, std::uint8_t aTRN, bool aResult) {
  if (aResult) return;
  const std::string frame = BuildFrame(aOT, aTRN, 1, JoinFields({"A", "", ""}));
  LogTx(frame);
  FAcksOut += frame;
}

void TEMIClient::FlushAcknowledgements() {
  // A write may wait (for another writer's frame and the gap after it): the host need not.
  HandOffQueued();
  if (FAcksOut.empty()) return;
  std::string acks;
  acks.swap(FAcksOut);
  try {
    WriteInTurn(acks);
  } catch (...) {
    // A lost acknowledgement only makes the SMSC repeat the operation.
  }
}

void TEMIClient::DispatchReceived(bool aChars, bool aCommands) {
  if (FDispatching) return;
  FDispatching = true;
  struct TClear {
    bool& Flag;
    ~TClear() { Flag = false; }
  } clear{FDispatching};

  if (aChars) {
    std::string chars;
    {
      TLock guard(FLock);
      chars = FRxChars;
    }
    // A handler that raises leaves the characters in place for the next dispatch.
    for (char c : chars) DoRxChar(c);
    TLock guard(FLock);
    FRxChars.erase(0, chars.size());
  }

  if (aCommands) {
    for (;;) {
      // The front stays in place, unlocked, while the host reads it: only this loop removes entries
      // (the reader only appends, which moves no element of a deque), and it runs once at a time.
      const TEmiFrame* f;
      {
        TLock guard(FLock);
        if (FBacklog.empty()) break;
        f = &FBacklog.front();
      }
      try {
        DoRxCommand(f->OT, f->TRN, f->Result, f->Data);
      } catch (...) {
        // The host's error does not keep the entry: it is removed all the same.
      }
      bool emptied;
      {
        TLock guard(FLock);
        FBacklogBytes -= FBacklog.front().Data.size();
        FBacklog.pop_front();
        emptied = FBacklog.empty();
      }
      // A reader holding back for the host goes on once the host has taken what waits, not after
      // each entry: woken per entry, it would trade places with this thread for every frame. Told
      // after the lock is left, so that it does not wake only to wait for the lock.
      if (emptied) FBacklogShrunk.notify_all();
    }
  }
}

} // namespace tavrel
