// Transactions: one command frame out, one result frame back, matched by TRN, OT and "R", with a
// bounded number of attempts and fixed pauses.
#include <chrono>
#include <thread>

#include "emi/emi_async_thread.h"
#include "emi/emi_client.h"
#include "emi/emi_error.h"
#include "emi/format.h"
#include "platform/string_list.h"
#include "platform/string_table.h"

namespace tavrel {

namespace {

void SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Every command takes at least this long after its answer: the SMSC is given a moment before the
// next frame.
constexpr int kAfterAnswerPause = 200;

} // namespace

void TEMIClient::WaitFrameComplete() {
  // Do not write while the SMSC is in the middle of a frame; give up waiting after ETXTimeout. A
  // negative time-out does not wait at all (0 is the one that waits without limit).
  if (FETXTimeout < 0 || !FFrameOpen.load()) return;
  if (FETXTimeout == 0) {
    FFrameIdle.WaitFor(INFINITE_WAIT);
    return;
  }
  const std::uint32_t waited = TickDiff(GetTickCount32(), FFrameStart.load());
  if (waited < static_cast<std::uint32_t>(FETXTimeout))
    FFrameIdle.WaitFor(static_cast<std::uint32_t>(FETXTimeout) - waited);
}

bool TEMIClient::ClaimAnswer(std::uint64_t startSeq, std::uint8_t aOT, std::uint8_t aTRN,
                             std::string& aResultData, bool& positive, int& nakError) {
  TLock guard(FLock);
  for (auto it = FBacklog.begin(); it != FBacklog.end(); ++it) {
    if (it->Seq < startSeq) continue;
    const std::string& body = it->Body;
    int trn, ot;
    if (GetField(body, 2) != "R" || !TryStrToInt(GetField(body, 0), trn) || trn != aTRN ||
        !TryStrToInt(GetField(body, 3), ot) || ot != aOT)
      continue;
    // Field 4 of a result is "A" (ACK) or "N" (NAK, error code in field 5).
    const std::string ack = GetField(body, 4);
    const char c = ack.empty() ? ' ' : ack[0];
    if (c != 'A' && c != 'N') continue;
    int code;
    nakError = c == 'A' ? 0 : TryStrToInt(GetField(body, 5), code) ? code : -1;
    aResultData = DataString(body);
    positive = c == 'A';
    FLastActivity.store(GetTickCount32());
    FBacklog.erase(it);
    FBacklogShrunk.notify_all();
    return true;
  }
  return false;
}

bool TEMIClient::WaitForAnswer(std::uint64_t startSeq, std::uint8_t aOT, std::uint8_t aTRN,
                               std::string& aResultData, bool& positive, int& nakError) {
  // Every frame entering the backlog wakes the wait, whether it is the answer or not (a delivery, a
  // notification, another TRN's result). Those are left for dispatch and the wait goes on until
  // RecTimeout has passed since the write: ending the attempt early would write the operation again,
  // and the SMSC would take the same message twice.
  const std::uint32_t timeout = static_cast<std::uint32_t>(FRecTimeout < 0 ? 0 : FRecTimeout);
  const TTick start = GetTickCount32();
  for (;;) {
    // Reset before looking, so that a frame arriving after the look still ends the wait below.
    FRxEvent.ResetEvent();
    if (ClaimAnswer(startSeq, aOT, aTRN, aResultData, positive, nakError)) return true;
    const std::uint32_t waited = TickDiff(GetTickCount32(), start);
    if (waited >= timeout) return false;
    FRxEvent.WaitFor(timeout - waited);
    // The host sees what arrives while it waits, characters only (commands wait for the attempt's end).
    if (IsMainThread()) DispatchReceived(true, false);
  }
}

void TEMIClient::SetAwaitingAnswer(bool aAwaiting, std::uint8_t aOT, std::uint8_t aTRN) {
  TLock guard(FLock);
  FAwaitedAnswer = aAwaiting ? aOT * 256 + aTRN : -1;
  // A reader holding back for the host must not hold back this command's answer.
  if (aAwaiting) FBacklogShrunk.notify_all();
}

void TEMIClient::EndAttempt() {
  FAsyncThread->HoldCommands.store(false);
  if (IsMainThread())
    DispatchReceived(false, true);
  else
    FAsyncThread->WakeEvent.SetEvent();
}

bool TEMIClient::SendCommand(std::uint8_t aOT, std::uint8_t aTRN, const std::string& aData,
                             std::string& aResultData, int aRepeatCount) {
  aResultData.clear();
  FNakError.store(0);
  TCommandOutcome outcome = RunCommand(aOT, aTRN, aData, aRepeatCount);
  // Stored after the command's end (and its OnBusyChanged): a command nested in that event has
  // stored its own code by now, which this command's caller must not read.
  FNakError.store(outcome.NakError);
  aResultData = std::move(outcome.Data);
  return outcome.Positive;
}

void TEMIClient::CheckOutcome(const TCommandOutcome& aOutcome) {
  if (aOutcome.NakError != 0) RaiseEMIError(aOutcome.NakError, EMIErrorText(aOutcome.NakError));
}

TEMIClient::TCommandOutcome TEMIClient::RunCommand(std::uint8_t aOT, std::uint8_t aTRN, const std::string& aData,
                                                   int aRepeatCount) {
  Busy();
  struct TUnbusy {
    TEMIClient* Self;
    ~TUnbusy() { Self->Unbusy(); }
  } unbusy{this};

  // A count of 0 or below never reaches 0 below: such a command repeats until it is answered.
  int attempts = aRepeatCount != 0 ? aRepeatCount : FRepeatCount;
  bool found = false;
  TCommandOutcome outcome;  // this command's own; nothing else writes it
  while (!found) {
    WaitFrameComplete();
    FComDevice->PurgeOutput();
    FRxEvent.ResetEvent();
    FAsyncThread->HoldCommands.store(true);
    try {
      std::uint64_t startSeq;
      {
        TLock guard(FLock);
        startSeq = FNextSeq;  // only what arrives after this point can be the answer
      }
      SetAwaitingAnswer(true, aOT, aTRN);
      SendFrame(aOT, aTRN, 0, aData);
      std::string data;
      bool ack = false;
      int nak = 0;
      found = WaitForAnswer(startSeq, aOT, aTRN, data, ack, nak);
      SetAwaitingAnswer(false, 0, 0);
      if (found) {
        outcome.Data = std::move(data);
        outcome.Positive = ack;
        outcome.NakError = nak;
      }
      SleepMs(kAfterAnswerPause);
      --attempts;
      if (!found && attempts > 0) SleepMs(FRepeatTimeout);
    } catch (...) {
      SetAwaitingAnswer(false, 0, 0);
      EndAttempt();
      throw;
    }
    EndAttempt();
    if (!found && attempts == 0) RaiseEMIError(-1, LoadResString(SEMINoAnswer));
  }
  return outcome;
}

void TEMIClient::CheckError() const {
  const int code = FNakError.load();
  if (code != 0) RaiseEMIError(code, EMIErrorText(code));
}

} // namespace tavrel
