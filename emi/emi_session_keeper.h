// TEMISessionKeeper: an engine over a TCP transport that keeps its session alive and rebuilds it by
// itself. It feeds the engine's time-outs and the transport's address from the parameter list at every
// open, tests an idle connection with a keepalive, reconnects after failures and retries a submission
// once over a fresh connection. The ActiveX control wraps one; console programs can use it directly.
//
// Parameter keys it reads (defaults when missing or not an integer): IP (""), PORT (0), ALT_IP and
// ALT_PORT (a second address tried when the first cannot be connected to; smsc_address.h),
// RECONNECT_TIMEOUT s (60; 0: no automatic reconnection), ETX_TIMEOUT ms (1000), REC_TIMEOUT ms (3000),
// REPEAT_COUNT (2), REPEAT_TIMEOUT ms (500), SMT_KEEPALIVE_INTERVAL s (300; 0: no keepalive tests).
//
// A session the keeper opened again that the SMSC ends (or that stops answering its keepalive)
// within a minute of its login counts as a failed reconnect (reconnect_backoff.h): the keeper closes
// it and opens again only after RECONNECT_TIMEOUT, as after a failed open, so an SMSC that accepts
// each login and drops the link at once is logged into once per RECONNECT_TIMEOUT. The first loss of
// the session the host opened, and of one that lasted, is opened again at once.
//
// Threads: everything here runs on the thread that created it (the main thread), the 200 ms timer
// included. Ownership: it owns the timer and the engine; the engine owns the transport.
//
// Calls from inside the engine's events while one of the keeper's own operations runs (a Submit,
// a connection test, an activation, a timer tick; OnRxCommand is handed over at the end of every
// attempt, so a host replying to a message from there calls in): a nested Submit is sent at once as
// one submission over the current session and returns its own result (0 and its own LastErrorText
// on failure, "Connection is inactive" while the outer operation has no session open); it neither
// reconnects nor retries, since rebuilding the link would pull it from under the running operation.
// A nested TestConnection only tests; a timer tick that comes inside an operation (a host pumping
// messages in a handler) does nothing.
#pragma once

#include <string>

#include "connection/client_socket_connection.h"
#include "emi/emi_client.h"
#include "emi/reconnect_backoff.h"
#include "emi/submit_fields.h"
#include "platform/component.h"
#include "platform/timer.h"

namespace tavrel {

class TEMISessionKeeper : public TComponent {
public:
  explicit TEMISessionKeeper(TComponent* owner);

  TEMIClient* Engine() const { return FEngine; }
  TClientSocketConnection* Transport() const { return FTransport; }
  TTimer* KeepAliveTimer() const { return FKeepAliveTimer; }

  bool Active() const { return FEngine->Active(); }
  // Opening runs the engine's open with a fresh TCP connection; errors propagate and leave the timer
  // as it was. Outside design mode the timer runs while active.
  void SetActive(bool value);

  // Submits with one retry over a rebuilt connection. Never raises: 0 and LastErrorText on failure.
  TDateTime Submit(const std::string& TargetNumber, const std::string& SourceNumber, const std::string& Msg,
                   bool Binary, std::uint8_t MCLs, std::uint8_t PID, std::uint8_t NT, std::uint8_t RPI,
                   TDateTime Validity);
  // The same for a message that may be split: each part with its own retry, so that a part the SMSC
  // accepted is never sent again. Returns the first part's time stamp; 0 and LastErrorText (naming
  // the part) when a part failed.
  TDateTime SubmitMessage(const TSubmitMessage& Message);
  // CheckReconnect, then the engine's connection test. Never raises.
  bool TestConnection();
  // Written only by Submit's failures; a success does not clear it.
  const std::string& LastErrorText() const { return FLastErrorText; }

  bool ReconnectPending() const { return FReconnectPending; }
  // True while one of the operations above runs on the main thread.
  bool InOperation() const { return FOperationDepth > 0; }
  int ReconnectTimeout() const { return FReconnectTimeout; }

  // Reopens the engine when a failed reconnect is due for another try. Raises what the open raises.
  void CheckReconnect();
  // Rebuilds a broken connection, or (Check) one whose keepalive test fails. Raises on failure, after
  // marking a reconnect as pending when RECONNECT_TIMEOUT allows.
  void EnsureConnected(bool Check);
  // The 200 ms tick.
  void HandleTimer();
  // A reopened session ending sooner after its login counts as a failed reconnect (kShortSessionMs).
  void SetShortSessionMs(std::uint32_t Ms) { FShortSessionMs = Ms; }

private:
  void HandleEngineBeforeOpen();
  void HandleDeviceBeforeOpen();
  bool Designing() const { return InState(csDesigning); }
  // Opens a lost session again; on failure closes the transport, marks a reconnect as pending when
  // RECONNECT_TIMEOUT allows, and raises what the open raised.
  void Reopen();

  TTimer* FKeepAliveTimer;              // owned
  TEMIClient* FEngine;                  // owned
  TClientSocketConnection* FTransport;  // owned by the engine
  TTick FLastOpenTick = 0;
  int FReconnectTimeout = 60;
  bool FReconnectPending = false;
  TReconnectBackoff FBackoff;  // main thread: failed reconnects in a row and the pause they call for
  std::uint32_t FShortSessionMs = kShortSessionMs;  // main thread
  bool FReopening = false;     // main thread: Reopen runs, so the session opening is the keeper's
  std::string FLastErrorText;
  int FOperationDepth = 0;  // main thread: operations running, the nested ones included
};

} // namespace tavrel
