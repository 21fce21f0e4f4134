// The session: taking the device over, logging in (operation 60) or proving the link with a keepalive,
// and giving the device back.
#include "emi/emi_async_thread.h"
#include "emi/emi_client.h"
#include "emi/emi_error.h"
#include "emi/field_check.h"
#include "emi/format.h"
#include "emi/operation_fields.h"
#include "emi/operations.h"
#include "emi/hex.h"
#include "emi/op31_alert.h"
#include "emi/op60_login.h"
#include "platform/string_table.h"

namespace tavrel {

void TEMIClient::DoOpen() {
  if (InState(csDesigning)) return;
  if (FComDevice == nullptr) RaiseEMIError(-1, LoadResString(SEMINoComDevice));

  // Busy until the session is active (DoAfterOpen), so that a host acting on the end of the busy
  // state finds it open; an open that fails ends it here.
  Busy();
  struct TUnbusyOnFailure {
    TEMIClient* Self;
    bool Opened = false;
    ~TUnbusyOnFailure() {
      if (!Opened) Self->Unbusy();
    }
  } unbusy{this};

  // A new connection starts with nothing half received: a half frame that the last link left behind
  // would swallow this session's first frame (the login's answer), and would hold every command back
  // as a frame still arriving. The reader of the last session is shut out by now (DoClose).
  FCutter.Reset();
  LogDroppedHalfFrames();
  FFrameOpen.store(false);
  FFrameIdle.SetEvent();
  {
    // Parts of long messages: how long an incomplete set waits for the rest, and how many may wait.
    TReassemblyLimits limits;
    const int timeoutSeconds = ParamInt("SMT_CONCAT_TIMEOUT", 300);
    const int maxSets = ParamInt("SMT_CONCAT_MAX_SETS", 1000);
    if (timeoutSeconds >= 0) limits.TimeoutMs = static_cast<std::uint64_t>(timeoutSeconds) * 1000;
    if (maxSets > 0) limits.MaxOpenSets = static_cast<std::size_t>(maxSets);
    TLock guard(FLock);
    FReassembly.Restart(limits);
  }

  // The handler goes in before the device opens, so no byte of the session reaches the old one, and
  // it runs on the reader thread from the start: a delivery handed to this thread would wait while
  // this thread waits below for the login's answer, which only the reader can take in. Its gate stays
  // shut until the purge is over, so that nothing reads while the purge drains.
  FSavedOnRxChar = FComDevice->OnRxChar();
  FRxGate = std::make_shared<TRxGate>();
  FComDevice->SetOnRxChar(
      [gate = FRxGate](TComponent* sender, int count) {
        std::lock_guard<std::mutex> guard(gate->Mutex);
        if (gate->Client != nullptr) gate->Client->DeviceRxChar(sender, count);
      },
      true);
  FComDevice->SetOnLinkBroken([gate = FRxGate](TComponent*) {
    std::lock_guard<std::mutex> guard(gate->Mutex);
    if (gate->Client != nullptr) gate->Client->LinkBroken();
  });
  FSavedActive = FComDevice->Active();
  FComDevice->Open();

  try {
    FComDevice->PurgeInput();
    FComDevice->PurgeOutput();
    FAcknowledging.store(true);
    {
      std::lock_guard<std::mutex> guard(FRxGate->Mutex);
      FRxGate->Client = this;
    }
    // A settling pause that ends early when the SMSC speaks first.
    FRxEvent.ResetEvent();
    FRxEvent.WaitFor(Pacing().SettleMs);

    const std::string user = Param("USER");
    CheckNameField("USER", user);
    if (user.empty()) {
      KeepAlive();
    } else {
      const TCommandOutcome outcome = RunCommand(kOpLogin, 0, BuildLoginData(user, Param("PASSWORD")), 1);
      FNakError.store(outcome.NakError);
      CheckOutcome(outcome);
    }
  } catch (...) {
    DoClose();
    throw;
  }
  unbusy.Opened = true;
  FOpenBusy = true;
}

void TEMIClient::DoAfterOpen() {
  if (FOpenBusy) {
    FOpenBusy = false;
    Unbusy();
  }
  TLogConnection::DoAfterOpen();
}

void TEMIClient::DoClose() {
  if (FComDevice == nullptr) return;
  // First of all, acknowledge nothing more: every delivery acknowledged so far is in the backlog and
  // reaches the host; one that arrives from now on stays unacknowledged and the SMSC sends it again.
  StopAcknowledging();
  // A delivery already under way on the reader thread may still hold our handler: shut the gate,
  // waiting for one that is inside, before the session (or the engine) goes away.
  if (FRxGate) {
    std::lock_guard<std::mutex> guard(FRxGate->Mutex);
    FRxGate->Client = nullptr;
  }
  FComDevice->SetOnRxChar(FSavedOnRxChar, false);
  FComDevice->SetOnLinkBroken(nullptr);
  // Parts of long messages still waiting for the rest were acknowledged: they go to the host as they
  // came, never dropped.
  HandOverHeldParts();
  if (InState(csDestroying)) return;
  FComDevice->SetActive(FSavedActive);
  // What the session acknowledged goes to the host at the next dispatch.
  FAsyncThread->WakeEvent.SetEvent();
}

bool TEMIClient::KeepAlive() {
  std::string answer;
  switch (ParamInt("SMT_KEEPALIVE_CMD", kOpAlert)) {
    case kOpAlert:
      CheckNameField("SMSC_ADC", GetAdC());
      return SendCommand(kOpAlert, 0, BuildAlertData(GetAdC()), answer, 0);
    case kOpSubmit: {
      // Operation 51 with AdC, OAdC, MT 3 (alphanumeric) and the text; the other 29 fields empty.
      std::vector<std::string> fields(op5x::Count);
      fields[op5x::AdC] = ToSMSCAddress(Param("SMT_KEEPALIVE_DA"));
      fields[op5x::OAdC] = ToSMSCAddress(Param("SMT_KEEPALIVE_OA"));
      CheckAddressField("SMT_KEEPALIVE_DA", fields[op5x::AdC], false);
      CheckNameField("SMT_KEEPALIVE_OA", fields[op5x::OAdC]);
      fields[op5x::MT] = std::string(1, '3');
      fields[op5x::Msg] = StrToHex(Param("SMT_KEEPALIVE_TEXT"));
      // Any answer, even a refusal, proves the link.
      SendCommand(kOpSubmit, 0, JoinFields(fields), answer, 0);
      return true;
    }
    default:
      return true;
  }
}

bool TEMIClient::TestConnection() {
  if (!Active()) return false;
  try {
    return KeepAlive();
  } catch (...) {
    return false;
  }
}

} // namespace tavrel
