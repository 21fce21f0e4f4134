// TEMIClient: the EMI protocol engine. Owns one EMI session over a byte device (ComDevice).
//
// Threads (docs/engine.md draws them, with the submitter's and the keepers'):
//   main thread   (the thread that created the engine): host calls, commands, DispatchReceived with
//                 OnRxChar and OnRxCommand, OnBusyChanged.
//   reader thread (the device's): DeviceRxChar and LinkBroken behind the gate, OnRxCommandBeforeAcknowledge,
//                 acknowledgements, answers routed to their requests.
//   hand-off thread (TEMIAsyncThread): times held parts out and asks the main thread to dispatch.
// Commands may run on any thread (the opening thread's login, a keeper's keepalive), one at a time per engine.
//
// Lock order, outermost first: the gate's Mutex (held for a whole read), FListenerLock, the send turn
// or the submitter's FWriteLock, FLock, the logger's lock, the submitter's FLock, the keeper's lock,
// the request table's lock, FParamsLock, the socket's lock. docs/engine.md gives each nesting's call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "connection/communication_connection.h"
#include "emi/delivery_reassembly.h"
#include "emi/frame_reader.h"
#include "emi/request_table.h"
#include "platform/datetime.h"
#include "platform/string_list.h"
#include "platform/sync.h"
#include "platform/tick.h"

namespace tavrel {

class TEMIAsyncThread;

using TBusyChanged = std::function<void(TComponent* Sender, bool aBusy)>;
using TRxCharEvent = std::function<void(TComponent* Sender, char aChar)>;
using TRxCommandEvent = std::function<void(TComponent* Sender, std::uint8_t aOT, std::uint8_t aTRN,
                                           bool aResult, const std::string& aData)>;
using TRxCommandBeforeAcknowledgeEvent =
    std::function<void(TComponent* Sender, std::uint8_t aOT, std::uint8_t aTRN, bool aResult,
                       const std::string& aData, bool& aProcessed)>;

class TEMIClient : public TLogConnection {
public:
  explicit TEMIClient(TComponent* owner);

  // The parameter list (NAME=VALUE lines), read at each use. It may change while a session runs (the
  // host edits it on the main thread, the reader thread reads the SMSC keepalive keys), so every
  // access goes through FParamsLock.
  std::string Param(std::string_view name) const;
  int ParamInt(std::string_view name, int def) const;
  void SetParam(std::string_view name, std::string_view value);
  TStringList ParamsCopy() const;
  void SetParams(const TStringList& params);  // copies the lines
  // Runs fn on the list itself under the lock (the automation view of the list edits it this way).
  template <class F>
  auto EditParams(F&& fn) {
    std::lock_guard<std::mutex> guard(FParamsLock);
    return fn(FParams);
  }

  TCommunicationConnection* ComDevice() const { return FComDevice; }
  void SetComDevice(TCommunicationConnection* device);  // guarded: only while closed

  int RepeatCount() const { return FRepeatCount; }
  void SetRepeatCount(int value) { FRepeatCount = value; }
  int RecTimeout() const { return FRecTimeout; }
  void SetRecTimeout(int value) { FRecTimeout = value; }
  int ETXTimeout() const { return FETXTimeout; }
  void SetETXTimeout(int value) { FETXTimeout = value; }
  int RepeatTimeout() const { return FRepeatTimeout; }
  void SetRepeatTimeout(int value) { FRepeatTimeout = value; }

  // Events: set while no session runs. Received characters are kept for DoRxChar only while
  // OnRxChar is set. OnRxCommandBeforeAcknowledge sees every frame as it came, each
  // part of a long message included; OnRxCommand gets a long message once, its parts joined into one 52
  // (an incomplete one as its parts: see TDeliveryReassembly).
  TBusyChanged OnBusyChanged;
  TRxCharEvent OnRxChar;
  TRxCommandEvent OnRxCommand;
  TRxCommandBeforeAcknowledgeEvent OnRxCommandBeforeAcknowledge;

  // Transactions. Each command's outcome is its own: a command nested in an event of another (a host
  // submitting from OnBusyChanged) cannot change what the other one returns or raises.
  struct TCommandOutcome {
    bool Positive = false;  // ACK
    int NakError = 0;       // the NAK's code (-1 unreadable); 0 after an ACK
    std::string Data;       // the answer's data fields
  };
  // Writes the operation and waits for its answer, with the engine's repeats; raises when none comes.
  // A submission names aRecipient (field AdC as written): an ACK that names another is not its answer.
  TCommandOutcome RunCommand(std::uint8_t aOT, std::uint8_t aTRN, const std::string& aData, int aRepeatCount,
                             std::string_view aRecipient = {});
  // RunCommand, leaving the code in NakError() for CheckError.
  bool SendCommand(std::uint8_t aOT, std::uint8_t aTRN, const std::string& aData,
                   std::string& aResultData, int aRepeatCount);
  // Raises the EMI error of a refused outcome.
  static void CheckOutcome(const TCommandOutcome& aOutcome);
  void CheckError() const;
  void Busy();
  void Unbusy();
  bool IsBusy() const { return FBusyCount.load() != 0; }
  int NakError() const { return FNakError.load(); }
  TTick LastActivity() const { return FLastActivity.load(std::memory_order_relaxed); }

  // Session.
  virtual bool KeepAlive();
  bool TestConnection();  // never raises

  // Submission: the SMSC's time stamp of the accepted message (0 when its answer carries none).
  TDateTime Submit(const std::string& TargetNumber, const std::string& SourceNumber,
                   const std::string& Msg, bool Binary, std::uint8_t MCLs, std::uint8_t PID,
                   std::uint8_t NT, std::uint8_t RPI, TDateTime Validity);
  // One operation 51 with data from BuildSubmitDataParts (a part of a split message).
  TDateTime SubmitData(const std::string& Data);

  // Helpers that read the parameter list.
  std::string ToSMSCAddress(std::string_view S) const;  // with SMT_INT_PREFIX
  std::string GetAdC() const;                           // SMSC_ADC, or USER

  // Writes one frame; writers on different threads never interleave.
  void SendFrame(std::uint8_t aOT, std::uint8_t aTRN, int aOR, const std::string& aData);
  // The one way the session's bytes reach the device, for SendFrame and the windowed submitter's
  // batches alike: LogTx shows a frame on the engine's and the device's logs before it goes;
  // WriteBytes writes, bounded so that a peer that stops reading breaks the link rather than hold
  // the writer, and returns the bytes written (fewer than asked when the device took no more).
  // Raises when the device fails; aDone, when given, holds the bytes written so far at every moment,
  // those that left in the call that failed included. Writers on different threads never
  // interleave within a call.
  void LogTx(const std::string& aFrame);
  std::size_t WriteBytes(std::string_view aBytes, std::size_t* aDone = nullptr);

  // Main thread only: hands pending characters to OnRxChar and backlog entries to OnRxCommand.
  void DispatchReceived(bool aChars, bool aCommands);
  bool IsMainThread() const;

  // The device's arrival handler while a session is open.
  void DeviceRxChar(TComponent* Sender, int Count);

  // Number of received frames waiting in the backlog, and the bytes of their data.
  int BacklogCount() const;
  std::size_t BacklogBytes() const;

  // Parts of long messages held until their set is complete (see TDeliveryReassembly). The hand-off
  // thread waits for the oldest set's time-out: HeldPartsWaitMs says how long (INFINITE_WAIT while
  // none is held), HandOverExpiredParts queues the sets whose time is up as their parts. Any thread.
  std::uint32_t HeldPartsWaitMs() const;
  void HandOverExpiredParts();

  // The session's outstanding requests: every result frame that the before-acknowledge step left
  // unprocessed is offered to the requests held under its TRN and OT, and one they take never
  // enters the backlog. The engine's commands hold theirs; the windowed submitter holds one per
  // message in its window.
  TRequestTable& Requests() { return FRequests; }
  // Told on the reader thread when the session's link ends (the peer closed or reset it). Any thread
  // may set or clear it; clearing waits for a call in progress, so the listener may go away after.
  void SetLinkBrokenListener(std::function<void()> aListener);

protected:
  ~TEMIClient() override;

  void DoOpen() override;
  void DoAfterOpen() override;
  void DoClose() override;
  void BeforeDestruction() override;
  void DoFormatLog(std::uint8_t aChannel, std::string& aText) override;

  // Queues the acknowledgement of an operation for the end of the read (FlushAcknowledgements).
  virtual void Acknowledge(std::uint8_t aOT, std::uint8_t aTRN, bool aResult);
  // Reader thread: writes the acknowledgements queued so far, in one write. A lost one only makes the
  // SMSC repeat its operation.
  void FlushAcknowledgements();
  // Reader thread: wakes the hand-off thread if frames or characters were queued since it was last
  // woken. Called at the end of a read and before anything on the reader that may wait.
  void HandOffQueued();
  // Waits for the send slot (a gap after another writer's frame), then writes Bytes.
  void WriteInTurn(std::string_view aBytes);
  // The pauses the engine keeps for a real SMSC's sake: the open lets the link settle before it logs
  // in (ending early when the SMSC speaks first), and every command takes a moment after its answer
  // before the next frame. An engine over a scripted device, which nobody reads meanwhile, keeps none.
  struct TPacing {
    std::uint32_t SettleMs;
    std::uint32_t AfterAnswerMs;
  };
  virtual TPacing Pacing() const;
  virtual void DoRxCommandBeforeAcknowledge(std::uint8_t aOT, std::uint8_t aTRN, bool aResult,
                                            const std::string& aData, bool& aProcessed);
  virtual void DoBusyChanged(bool aBusy);
  virtual void DoRxChar(char aChar);
  virtual void DoRxCommand(std::uint8_t aOT, std::uint8_t aTRN, bool aResult, const std::string& aData);

private:
  class TCommandRequest;  // a command's request in FRequests (transaction.cpp)

  void AcceptFrame(const std::string& frame);
  // Under FLock: queues what the reassembly handed over and says what was incomplete.
  void QueueHandedOver(TDeliveryReassembly::THandOver&& handOver, const char* why);
  // Every part still held goes to the host as it came (the session closes).
  void HandOverHeldParts();
  void LogDroppedHalfFrames();  // reader thread, or the opening thread before the reader starts
  void LogDroppedResults(TTick now);  // reader thread, under FLock
  // The commanding thread: waits up to RecTimeout for the request's answer.
  bool WaitForAnswer(TCommandRequest& aRequest);
  void WaitFrameComplete();
  // Reader thread: waits at most ms until fewer than limit entries are in the backlog (or, when
  // unlessAwaitingAnswer, until a command waits for its answer).
  void WaitBacklogBelow(int limit, std::uint32_t ms, bool unlessAwaitingAnswer = false,
                        std::size_t bytesLimit = SIZE_MAX);
  // Under FLock: appends a frame for the host, counting its bytes.
  void QueueForHost(TEmiFrame&& f);
  void SetAwaitingAnswer(bool aAwaiting);  // the commanding thread, and the reader as the answer comes
  // Any thread: no frame is acknowledged (nor queued) from now until the next open.
  void StopAcknowledging();
  void EndAttempt();
  bool SmscKeepAliveFilter(std::uint8_t aOT, const std::string& aData) const;
  void LinkBroken();  // reader thread

  TRequestTable FRequests;         // held by commanding threads and the submitter, routed by the reader
  // Guards FLinkBrokenListener and is held for a whole call: the reader's, under the gate, which the
  // submitter's listener extends to its own lock.
  std::mutex FListenerLock;
  std::function<void()> FLinkBrokenListener;  // set by any thread, called on the reader thread

  mutable std::mutex FParamsLock;  // guards FParams; any thread, a leaf (taken last, nothing under it)
  TStringList FParams;
  TCommunicationConnection* FComDevice = nullptr;  // not owned; changed only while closed

  std::atomic<int> FBusyCount{0};  // any commanding thread (the opening thread, the host's, a keeper's)

  std::mutex FSendMutex;              // guards FSendCount: commanding threads and the reader's acknowledgements
  std::condition_variable FSendIdle;  // signalled when FSendCount drops to 0; writers wait for their turn
  int FSendCount = 0;                 // frame writes in progress: the send turn, held for a whole write

  // A frame is half received: set and stamped by the reader thread, read by commands.
  std::atomic<bool> FFrameOpen{false};
  std::atomic<TTick> FFrameStart{0};
  TSimpleEvent FFrameIdle{true};  // no frame is half received: set by the reader and the open, waited by commands

  bool FDispatching = false;  // main thread only
  bool FOpenBusy = false;     // the opening thread: DoOpen succeeded and left the busy state to DoAfterOpen

  // ms values below. Set by the host (or a keeper's BeforeOpen) while no command runs; read without a
  // lock by commanding threads, the submitter's threads and WriteBytes.
  int FRepeatCount = 5;
  int FRecTimeout = 3000;
  int FETXTimeout = 1000;
  int FRepeatTimeout = 500;

  TFrameCutter FCutter;  // reader thread (reset by the open while the gate is shut): text not yet cut into frames
  // Reader thread only: the acknowledgements of the read under way, logged, not yet written. They go
  // out together (FlushAcknowledgements) at the end of the read and before anything that may wait.
  std::string FAcksOut;
  bool FHandOffDue = false;  // reader thread only: something was queued for the host since the last wake
  // Guards FRxChars, FBacklog, FBacklogBytes, FReassembly, FCommandAwaiting and the dropped-results
  // count: the reader, the main thread's dispatch, the hand-off thread, commanding threads, open/close.
  mutable TCriticalSection FLock;
  std::string FRxChars;                 // received characters not yet given to OnRxChar
  // Received frames for the host, in arrival order. Only DispatchReceived removes one (its front,
  // after the host's handler), so the front stays in place while the handler reads it.
  std::deque<TEmiFrame> FBacklog;
  std::size_t FBacklogBytes = 0;  // under FLock: the data bytes FBacklog holds
  // Under FLock: the parts of long messages waiting for the rest of their set. Restarted by the open
  // with SMT_CONCAT_TIMEOUT (seconds) and SMT_CONCAT_MAX_SETS; emptied into the backlog by the close.
  TDeliveryReassembly FReassembly;
  std::uint64_t FResultsDropped = 0;  // reader thread, under FLock: results dropped since the last line saying so
  TTick FDropLoggedAt = 0;            // reader thread, under FLock: when the last such line went out; 0 never
  // Set whenever a frame enters the backlog or an answer is taken (reader, hand-off thread, close);
  // waited on by the commanding thread and the open's settling pause.
  TSimpleEvent FRxEvent;
  // With FLock: an entry left the backlog, a command awaits its answer, or acknowledging stopped.
  // Waited on by the reader's back-pressure (WaitBacklogBelow) only.
  std::condition_variable_any FBacklogShrunk;
  // True while a session acknowledges what it receives: set by the open once the device is taken
  // over, cleared under FLock first thing in a close or a teardown; the reader reads it under FLock.
  std::atomic<bool> FAcknowledging{false};

  // The device's handler reaches the engine only through this gate. A delivery already under way on
  // the reader thread when the session closes may still hold the old handler: closing shuts the gate
  // under its lock, which also waits for a delivery inside, and the gate outlives the engine.
  struct TRxGate {
    std::mutex Mutex;               // held for a whole delivery (reader) and by open/close: first in the lock order
    TEMIClient* Client = nullptr;   // under Mutex; null once the session has closed
  };
  std::shared_ptr<TRxGate> FRxGate;  // the opening and closing thread (main, or a keeper's as it reconnects)

  TCommRxCharEvent FSavedOnRxChar;  // the device's handler from before the session (opening/closing thread)
  bool FSavedActive = false;        // the opening and closing thread

  std::atomic<int> FNakError{0};              // the commanding thread; read by anyone
  // A command waits for its answer, which has not come yet: under FLock (set by the commanding
  // thread, cleared by it or by the reader as it routes the answer).
  bool FCommandAwaiting = false;
  std::atomic<TTick> FLastActivity{0};        // reader and commanding threads; read by the keepers (timer, thread)

  TEMIAsyncThread* FAsyncThread = nullptr;  // owned; stopped and freed by the destructor
};

} // namespace tavrel
