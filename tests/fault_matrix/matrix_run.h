// One row of the fault matrix: a fresh simulator and a fresh host (a TEMISessionKeeper, as the control
// and the command-line client use it) on the calling thread, the host's own record of what it was
// handed, and the tally taken from both ends once the fault has played out.
//
// Threads: the calling thread is the engine's main thread (host calls, hand-offs, the keeper's timer,
// all served while the row pumps); every field below is main-thread only unless it says otherwise.
// The watchdog thread of a guarded host call only takes the fault away when the call blocks too long.
// Side threads (When, Meanwhile) use the simulator only. The simulator's threads are its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emi/emi_session_keeper.h"
#include "platform/dispatcher.h"
#include "tools/smsc_sim/smsc_simulator.h"

namespace tavrel::matrix {

// The recipient of every submission and delivery of the matrix.
constexpr const char* kRecipient = "4915199999999";

// Timing of the host's session (engine parameters, ms unless said).
struct THostTiming {
  int RecTimeout = 1500;
  int RepeatCount = 2;
  int RepeatTimeout = 200;
  int ETXTimeout = 500;
};

// What a row measured.
struct TRowResult {
  std::string Fault;
  std::string HostSaw;
  long DeliveriesSent = 0;     // distinct deliveries the SMSC originated
  long Acknowledged = 0;       // of those, acknowledged by the host's engine
  long Handed = 0;             // handed to the host (distinct)
  long HandedTwice = 0;        // handed more often than the SMSC sent them
  long Lost = 0;               // acknowledged, never handed
  long NotArrived = 0;         // sent, not handed by the row's end (the SMSC still owns them)
  long SubmitsWritten = 0;     // operation 51 frames the engine wrote
  long SubmitsReceived = 0;    // operation 51 frames the SMSC received
  long SubmitsAccepted = 0;    // ... and accepted (a positive answer written)
  long NeedlessRepeats = 0;    // a submission written again although its previous copy was accepted
  std::uint64_t PeakGrowthKiB = 0;  // resident memory at the row's peak over its start
  bool HostBlocked = false;    // a host call did not return within the row's bound
  double Seconds = 0;          // how long the row took
  std::vector<std::string> Failures;  // why the row fails its goal (empty: PASS)
  bool Pass() const { return Failures.empty(); }
};

struct TRowOptions {
  bool Short = false;
  bool Verbose = false;                 // print the engine's and the simulator's log lines
  std::uint64_t MemoryBoundKiB = 48 * 1024;
  std::uint32_t HostBoundMs = 30000;    // the longest any single host call may take
};

class TMatrixRun {
public:
  TMatrixRun(std::string Fault, const TRowOptions& Options, THostTiming Timing = {});
  ~TMatrixRun();
  TMatrixRun(const TMatrixRun&) = delete;
  TMatrixRun& operator=(const TMatrixRun&) = delete;

  TSmscSimulator& Sim() { return *FSim; }
  TEMISessionKeeper& Host() { return *FKeeper; }
  const TRowOptions& Options() const { return FOptions; }
  int Scale(int Full) const { return FOptions.Short ? (Full + 3) / 4 : Full; }

  // Host side. Open raises what the open raises. Submit goes through the keeper (one retry over a new
  // connection), tagged so the tally can follow each copy; true when the SMSC accepted it.
  void Open();
  bool Submit(bool Notify = false, std::size_t TextBytes = 0);
  void Close();
  // The host's delivery handler waits this long per delivery (a slow host).
  void SetHostDelay(std::uint32_t Ms) { FHostDelayMs = Ms; }
  // Serves the main thread (hand-offs, the keeper's timer) until Pred holds or Ms have passed.
  bool Pump(const std::function<bool()>& Pred, std::uint32_t Ms);
  void PumpFor(std::uint32_t Ms) { Pump([] { return false; }, Ms); }

  // SMSC side: N deliveries, each with its own identity in its text. Returns how many were sent.
  int Deliver(int N);
  // The same in two steps, for a side thread: identities taken on the main thread, sent from anywhere.
  std::vector<std::string> NewDeliveryIds(int N);
  int SendDeliveries(const std::vector<std::string>& Ids);
  // On a side thread: waits (up to 20 s) for the first frame from now on that Trigger accepts, then
  // runs Action there. Action may use the simulator only. Joined by Finish.
  void When(std::function<bool(const TSimFrame&)> Trigger, std::function<void()> Action);
  // Runs Action (simulator only) on a side thread while the main thread serves the host, until it ends.
  void Meanwhile(const std::function<void()>& Action);
  // A row whose own traffic is large may raise the memory bound.
  void SetMemoryBound(std::uint64_t KiB) { FMemoryBoundKiB = KiB; }
  // A delivery the host must see: its identity is counted as sent.
  std::string NewDeliveryId();

  // Pumps until every delivery sent so far has reached the host, or Ms have passed.
  bool WaitAllHanded(std::uint32_t Ms);

  // The row's own judgement on what the host saw, beside the common goal.
  void Expect(bool Ok, const std::string& Why);
  void Note(const std::string& Text) { FNotes.push_back(Text); }
  // Allows repeats of an accepted submission (the SMSC answered after the host's time-out).
  void AllowLateAnswerRepeats() { FAllowLateRepeats = true; }
  // The row wants every delivery at the host by its end (the SMSC resends what was not acknowledged).
  void ExpectAllHanded() { FExpectAll = true; }

  // Runs a host call under the watchdog: if it has not returned within the options' bound, the
  // fault is taken away (the SMSC reads and answers again, its links reset) so the call can end.
  void Guarded(const std::function<void()>& Call);

  // Stops everything and tallies.
  TRowResult Finish();

  int Opens() const { return FOpens; }
  int FailedOpens() const { return FBeforeOpens - FOpens; }

private:
  class TCountingLog;
  void Tally(TRowResult& R);

  const std::string FFault;
  const TRowOptions FOptions;
  std::shared_ptr<TDispatcher> FMain = TDispatcher::ForCurrentThread();
  std::unique_ptr<TSmscSimulator> FSim;
  TOwned<TEMISessionKeeper> FKeeper;
  std::atomic<long> FSubmitsWritten{0};  // engine's log: any thread

  std::map<std::string, int> FHanded;  // main thread: delivery id -> times handed
  int FNextDelivery = 0;               // main thread
  int FNextSubmit = 0;                 // main thread
  std::uint32_t FHostDelayMs = 0;      // main thread
  int FBeforeOpens = 0, FOpens = 0;    // main thread
  int FSubmitsOk = 0, FSubmitsFailed = 0;  // main thread
  std::vector<std::string> FNotes, FExpectFailures;
  bool FAllowLateRepeats = false, FExpectAll = false, FBlocked = false;
  std::uint64_t FStartKiB = 0;
  std::chrono::steady_clock::time_point FStartTime = std::chrono::steady_clock::now();
  std::uint64_t FMemoryBoundKiB;

  std::vector<std::thread> FSideThreads;  // main thread: started by When, joined by Finish
  int FNotifications = 0;                 // main thread

  std::mutex FWatchLock;  // guards FWatchDone, between the main thread and a guarded call's watchdog
  std::condition_variable FWatchWake;  // signalled when the guarded call returns
  bool FWatchDone = false;
};

} // namespace tavrel::matrix
