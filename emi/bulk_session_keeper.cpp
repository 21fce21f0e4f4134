/*
 * Runs one thread that sleeps until the link has been idle too long or the submitter reports a
 * loss, then tests the link or reopens it. The relink handler only sets FLost and wakes the
 * thread; Run sees the flag and calls Relink, which takes its pauses and the decision to give up
 * from FBackoff. Relink ends in RelinkDone or RelinkFailed, because the submitter holds messages
 * back until it hears one of them.
 */
#include "emi/bulk_session_keeper.h"

#include <algorithm>
#include <exception>

#include "connection/logger.h"
#include "emi/emi_client.h"
#include "emi/windowed_submitter.h"
#include "platform/socket.h"
#include "platform/tick.h"

namespace tavrel {

namespace {

constexpr std::uint32_t kStopPollMs = 200;     // how often StopRequested is looked at
constexpr std::uint32_t kRetestPauseMs = 1000; // after a keepalive test that could not break the link

// Zero or less gives 0, which the options read as off. The 64-bit product is capped, so 5000000 s
// gives 4294967280 ms instead of wrapping.
std::uint32_t SecondsToMs(int Seconds) {
  if (Seconds <= 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(Seconds) * 1000, 0xFFFFFFF0u));
}

} // namespace

TBulkSessionOptions TBulkSessionOptions::FromParams(const TEMIClient& Engine) {
  TBulkSessionOptions o;
  o.KeepAliveIntervalMs = SecondsToMs(Engine.ParamInt("SMT_KEEPALIVE_INTERVAL", 300));
  o.ReconnectPauseMs = SecondsToMs(Engine.ParamInt("RECONNECT_TIMEOUT", 60));
  return o;
}

// FBackoff is built from FOptions, as Options has been moved from by then; this relies on FOptions
// being declared first.
TBulkSessionKeeper::TBulkSessionKeeper(TEMIClient& Engine, TWindowedSubmitter& Submitter, TBulkSessionOptions Options)
    : FEngine(Engine), FSubmitter(Submitter), FOptions(std::move(Options)),
      FBackoff({FOptions.FirstPauseMs, FOptions.ReconnectPauseMs, std::max(1, FOptions.MaxAttempts), FOptions.ShortSessionMs}) {
  FBackoff.Opened(GetTickCount32(), false);
  FSubmitter.SetRelinkHandler([this] {
    std::lock_guard<std::mutex> guard(FLock);
    FLost = true;
    FWake.notify_all();
  });
  // Started last, because Run uses FBackoff without a lock.
  FThread = std::thread([this] { Run(); });
}

TBulkSessionKeeper::~TBulkSessionKeeper() { Stop(); }

void TBulkSessionKeeper::Stop() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStop = true;
    FWake.notify_all();
  }
  // After the first join the thread is no longer joinable, so a second Stop passes over this.
  if (FThread.joinable()) FThread.join();
  // No one reopens the link from now on: a message held back for a new session ends NotSent.
  FSubmitter.SetRelinkHandler(nullptr);
  FSubmitter.RelinkFailed("no reconnect: the session keeper was stopped");
}

bool TBulkSessionKeeper::GaveUp() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FGaveUp;
}

std::string TBulkSessionKeeper::Failure() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FFailure;
}

int TBulkSessionKeeper::Reconnects() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FReconnects;
}

void TBulkSessionKeeper::Note(const std::string& Line) { FEngine.Log(LogChannelError, Line); }

// Lock is held on entry and on return but released while StopRequested runs, so callers must not
// rely on state read before the call. A yes is kept in FStop and not asked for again.
bool TBulkSessionKeeper::StopNow(std::unique_lock<std::mutex>& Lock) {
  if (!FStop && FOptions.StopRequested) {
    Lock.unlock();
    const bool requested = FOptions.StopRequested();
    Lock.lock();
    if (requested) FStop = true;
  }
  return FStop;
}

// Returns without saying why, so callers check the state again. With UntilLost false a loss does
// not shorten the wait.
void TBulkSessionKeeper::Wait(std::unique_lock<std::mutex>& Lock, TClock::time_point Until, bool UntilLost) {
  while (!StopNow(Lock) && !(UntilLost && FLost)) {
    const auto now = TClock::now();
    if (now >= Until) return;
    // Bounded slices: time_point::max() means "until woken", and must not overflow the wait.
    auto slice = std::min<TClock::duration>(Until - now, std::chrono::hours(1));
    if (FOptions.StopRequested) slice = std::min<TClock::duration>(slice, std::chrono::milliseconds(kStopPollMs));
    FWake.wait_for(Lock, slice, [&] { return FStop || (UntilLost && FLost); });
  }
}

void TBulkSessionKeeper::Run() {
  std::unique_lock<std::mutex> lock(FLock);
  while (!StopNow(lock)) {
    if (FLost && !FGaveUp) {
      lock.unlock();
      Relink();
      lock.lock();
      continue;
    }
    const std::uint32_t interval = FOptions.KeepAliveIntervalMs;
    // With keepalive tests off, FLost is already false here: the branch above handled it under the
    // same lock.
    if (interval == 0 || FGaveUp) {
      FLost = false;  // given up: later losses are the submitter's to report
      Wait(lock, TClock::time_point::max(), true);
      continue;
    }
    // The engine counts every frame read and every command written as activity.
    const std::uint32_t idle = TickDiff(GetTickCount32(), FEngine.LastActivity());
    // With an interval of 300000 ms and 120000 ms idle it waits 180000 ms, then measures again,
    // since traffic may have moved LastActivity meanwhile.
    if (idle < interval) {
      Wait(lock, TClock::now() + std::chrono::milliseconds(interval - idle), true);
      continue;
    }
    // The test and BreakLink run unlocked, because the relink handler needs FLock to report a
    // loss.
    lock.unlock();
    const bool alive = FEngine.Active() && FEngine.TestConnection();
    if (!alive) {
      Note("The keepalive test got no answer: the link is taken as lost");
      FSubmitter.BreakLink();
    }
    lock.lock();
    // If the loss was reported, the next round relinks at once; otherwise this pause keeps the
    // loop from testing without a break.
    if (!alive && !FLost) Wait(lock, TClock::now() + std::chrono::milliseconds(kRetestPauseMs), true);
  }
  lock.unlock();
  // No one reopens the link from now on.
  FSubmitter.RelinkFailed("the run was stopped");
}

void TBulkSessionKeeper::Relink() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    // Cleared before the reopening, so that a loss of the new session reported before Relink
    // returns stays set for Run's next round.
    FLost = false;
  }
  const bool shortSession = FBackoff.Ended(GetTickCount32(), true);
  // A frame of the lost session still being written ends before the new one opens.
  FSubmitter.DrainWrites();
  // Sets the state before RelinkFailed, so a host that sees its held messages end already finds
  // GaveUp() true and the reason in Failure().
  const auto giveUp = [this](const std::string& Why) {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FGaveUp = true;
      FFailure = Why;
    }
    Note("Submitting stopped: " + Why);
    FSubmitter.RelinkFailed(Why);
  };
  if (FOptions.ReconnectPauseMs == 0) {
    giveUp("the link to the SMSC was lost and reconnecting is off (RECONNECT_TIMEOUT=0)");
    return;
  }
  std::string error;
  if (shortSession) {
    error = ShortSessionText(FBackoff.LastSessionMs());
    Note("Reconnect attempt " + std::to_string(FBackoff.Failures()) + " failed: " + error);
    if (FBackoff.GaveUp()) {
      giveUp("no lasting session with the SMSC after " + std::to_string(FBackoff.Failures()) + " attempts (" + error +
             ")");
      return;
    }
  }
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(FLock);
      // The loss is already known, so only a stop may cut this pause short.
      Wait(lock, TClock::now() + std::chrono::milliseconds(FBackoff.RemainingMs(GetTickCount32())), false);
      if (StopNow(lock)) {
        lock.unlock();
        FSubmitter.RelinkFailed("the run was stopped while reconnecting");
        return;
      }
    }
    // Read before the result is recorded: after two failures this is attempt 3.
    const int attempt = FBackoff.Failures() + 1;
    error.clear();
    // An exception leaving the thread's function would end the process, so failures become text
    // here; an empty error counts as success below.
    try {
      FEngine.Close();
      FEngine.Open();
    } catch (const std::exception& e) {
      error = SocketErrorForUser(e.what());
    } catch (...) {
      error = "unknown error";
    }
    if (error.empty()) {
      FBackoff.Opened(GetTickCount32(), true);
      {
        std::lock_guard<std::mutex> guard(FLock);
        // Counted before RelinkDone, so Reconnects() already includes this session when held
        // messages move again.
        ++FReconnects;
      }
      Note("Reconnected to the SMSC (attempt " + std::to_string(attempt) + ")");
      FSubmitter.RelinkDone();
      return;
    }
    FBackoff.OpenFailed(GetTickCount32());
    Note("Reconnect attempt " + std::to_string(attempt) + " failed: " + error);
    if (FBackoff.GaveUp()) {
      giveUp("no new session with the SMSC after " + std::to_string(attempt) + " attempts (" + error + ")");
      return;
    }
  }
}

} // namespace tavrel
