// Transactions: one command frame out, one result frame back, matched by TRN, OT and "R", with a
// bounded number of attempts and fixed pauses.
#include <chrono>
#include <thread>

#include "emi/emi_async_thread.h"
#include "emi/emi_client.h"
#include "emi/emi_error.h"
#include "emi/format.h"
#include "emi/recipient_match.h"
#include "emi/submit_fields.h"
#include "platform/string_list.h"
#include "platform/string_table.h"

namespace tavrel {

namespace {

void SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Every command takes at least this long after its answer: the SMSC is given a moment before the
// next frame.
constexpr std::uint32_t kAfterAnswerPause = 200;
// The open's settling pause, which ends early when the SMSC speaks first.
constexpr std::uint32_t kSettlePause = 500;

} // namespace

TEMIClient::TPacing TEMIClient::Pacing() const { return {kSettlePause, kAfterAnswerPause}; }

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

// A command's request: held in the session's table under its TRN and OT for each attempt, given its
// answer by the reader thread.
class TEMIClient::TCommandRequest final : public TRequestOwner {
public:
  // A submission's ACK must name Recipient (when the ACK names one at all), its international prefix
  // written any way SameRecipient knows; empty: any ACK.
  TCommandRequest(TEMIClient& Engine, std::string_view Recipient)
      : FEngine(Engine), FRecipient(Recipient), FIntPrefix(Engine.Param("SMT_INT_PREFIX")) {}

  bool TakeAnswer(const TEmiFrame& Frame) override {
    if (Frame.Verdict == 0) return false;  // neither ACK nor NAK: no answer
    if (Frame.Verdict == 'A' && !FRecipient.empty()) {
      // Every command uses TRN 00: the late ACK of an earlier submission carries this one's key.
      const std::string_view sm = AckSM(Frame.Data);
      const std::size_t colon = sm.find(':');
      if (colon != std::string_view::npos && !SameRecipient(sm.substr(0, colon), FRecipient, FIntPrefix)) {
        FEngine.Log(LogChannelError, "Answer not taken: TRN " + std::to_string(Frame.TRN) + " acknowledges " +
                                         std::string(sm.substr(0, colon)) + ", its message is to " + FRecipient);
        return false;
      }
    }
    {
      std::lock_guard<std::mutex> guard(FMutex);
      // A second answer is the host's, and so is one that comes as the attempt ends: the command
      // has stopped waiting and would never read it.
      if (FAnswered || !FWaiting) return false;
      FAnswered = true;
      FOutcome.Positive = Frame.Verdict == 'A';
      FOutcome.NakError = Frame.Verdict == 'A' ? 0 : Frame.NakCode;
      FOutcome.Data = Frame.Data;
    }
    FEngine.SetAwaitingAnswer(false);
    FEngine.FLastActivity.store(GetTickCount32());
    FEngine.FRxEvent.SetEvent();
    return true;
  }

  bool Answered() {
    std::lock_guard<std::mutex> guard(FMutex);
    return FAnswered;
  }
  // Between the two, an answer routed here is taken.
  void StartWaiting() {
    std::lock_guard<std::mutex> guard(FMutex);
    FWaiting = true;
  }
  void StopWaiting() {
    std::lock_guard<std::mutex> guard(FMutex);
    FWaiting = false;
  }
  TCommandOutcome TakeOutcome() {
    std::lock_guard<std::mutex> guard(FMutex);
    return std::move(FOutcome);
  }

private:
  TEMIClient& FEngine;
  const std::string FRecipient;
  const std::string FIntPrefix;  // SMT_INT_PREFIX as the command was built
  std::mutex FMutex;          // guards the three below: the reader fills them, the commanding thread reads
  bool FWaiting = false;
  bool FAnswered = false;
  TCommandOutcome FOutcome;
};

bool TEMIClient::WaitForAnswer(TCommandRequest& aRequest) {
  // Every frame entering the backlog wakes the wait, whether it is the answer or not (a delivery, a
  // notification, another TRN's result). Those are left for dispatch and the wait goes on until
  // RecTimeout has passed since the write: ending the attempt early would write the operation again,
  // and the SMSC would take the same message twice.
  const std::uint32_t timeout = static_cast<std::uint32_t>(FRecTimeout < 0 ? 0 : FRecTimeout);
  const TTick start = GetTickCount32();
  for (;;) {
    // Reset before looking, so that an answer arriving after the look still ends the wait below.
    FRxEvent.ResetEvent();
    if (aRequest.Answered()) return true;
    const std::uint32_t waited = TickDiff(GetTickCount32(), start);
    if (waited >= timeout) return false;
    FRxEvent.WaitFor(timeout - waited);
    // The host sees what arrives while it waits, characters only (commands wait for the attempt's end).
    if (IsMainThread()) DispatchReceived(true, false);
  }
}

void TEMIClient::SetAwaitingAnswer(bool aAwaiting) {
  TLock guard(FLock);
  FCommandAwaiting = aAwaiting;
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
  if (aOutcome.Positive) return;
  const int code = aOutcome.NakError != 0 ? aOutcome.NakError : -1;
  RaiseEMIError(code, EMIErrorText(code));
}

TEMIClient::TCommandOutcome TEMIClient::RunCommand(std::uint8_t aOT, std::uint8_t aTRN, const std::string& aData,
                                                   int aRepeatCount, std::string_view aRecipient) {
  Busy();
  struct TUnbusy {
    TEMIClient* Self;
    ~TUnbusy() { Self->Unbusy(); }
  } unbusy{this};

  // This command's own request: nothing else writes its outcome. It is held in the table for each
  // attempt only, so an answer arriving between attempts goes to the host as it did before.
  TCommandRequest request(*this, aRecipient);
  struct TAttempt {
    TEMIClient& Self;
    TCommandRequest& Request;
    std::uint8_t OT, TRN;
    bool Held = false;
    void Hold() {
      Held = Self.FRequests.Hold(TRN, OT, Request);
      // Never written without a way for its answer to come back: it would only be written again.
      if (!Held) RaiseEMIError(-1, "Too many commands wait for an answer under TRN " + std::to_string(TRN));
      Request.StartWaiting();
      Self.SetAwaitingAnswer(true);
    }
    void End() {
      Request.StopWaiting();
      if (Held) Self.FRequests.Release(TRN, OT, Request);
      Held = false;
      Self.SetAwaitingAnswer(false);
    }
    ~TAttempt() {
      End();
      Self.FRequests.Detach(Request);  // waits for the reader's call, if one is under way
    }
  } attempt{*this, request, aOT, aTRN};

  // A count of 0 or below never reaches 0 below: such a command repeats until it is answered.
  int attempts = aRepeatCount != 0 ? aRepeatCount : FRepeatCount;
  bool found = false;
  while (!found) {
    WaitFrameComplete();
    FComDevice->PurgeOutput();
    FRxEvent.ResetEvent();
    FAsyncThread->HoldCommands.store(true);
    try {
      attempt.Hold();
      SendFrame(aOT, aTRN, 0, aData);
      found = WaitForAnswer(request);
      attempt.End();
      // An answer that came as the wait ran out was taken all the same: no repeat for it.
      found = found || request.Answered();
      SleepMs(static_cast<int>(Pacing().AfterAnswerMs));
      --attempts;
      if (!found && attempts > 0) SleepMs(FRepeatTimeout);
    } catch (...) {
      attempt.End();
      EndAttempt();
      throw;
    }
    EndAttempt();
    if (!found && attempts == 0) RaiseEMIError(-1, LoadResString(SEMINoAnswer));
  }
  return request.TakeOutcome();
}

void TEMIClient::CheckError() const {
  const int code = FNakError.load();
  if (code != 0) RaiseEMIError(code, EMIErrorText(code));
}

} // namespace tavrel
