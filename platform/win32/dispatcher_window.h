// The Windows side of a dispatcher: a message-only window owned by the dispatcher's thread, so that
// any Win32 message loop of that thread (a GUI or script host's own) serves synchronise calls and
// timer ticks. Private to the platform layer; declared without <windows.h> so the portable dispatcher
// can hold one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace tavrel {

class TDispatcher;
class TMessageWindow;

class TDispatcherWindow {
public:
  // Creates the window on the calling thread, which must be the dispatcher's. Throws on failure.
  explicit TDispatcherWindow(TDispatcher& owner);
  // Destroys the window when run on its thread; after that thread has ended the system has already
  // destroyed it.
  ~TDispatcherWindow();
  TDispatcherWindow(const TDispatcherWindow&) = delete;
  TDispatcherWindow& operator=(const TDispatcherWindow&) = delete;

  // Any thread: makes the thread's message loop call ServeCalls() and ends a WaitForWake(). Posts one
  // message at most until the window has received it, so a thread that stops pumping never collects a
  // pile of them.
  void PostWake();
  // Owning thread only: waits for the next PostWake() (or one that came since the last wait) and lets
  // messages that other threads send (SendMessage) to this thread's windows through meanwhile.
  void WaitForWake();

  // Owning thread only: WM_TIMER of this window drives TDispatcher::FireTimer(id).
  void StartTimer(unsigned id, std::uint32_t intervalMs);
  void StopTimer(unsigned id);

  // Owning thread only: dispatches every waiting Win32 message of the thread (not only this window's).
  // WM_QUIT is put back for the host's loop and ends the pumping. True if it dispatched any.
  static bool PumpMessages();
  // Owning thread only: waits at most maxWaitMs (0xFFFFFFFF: no limit) for input in the thread's queue.
  static void WaitForInput(std::uint32_t maxWaitMs);

private:
  // The window's messages: true if the message was one of ours.
  bool OnMessage(unsigned message, std::uintptr_t wParam);

  TDispatcher& FOwner;
  void* FWakeEvent = nullptr;          // auto-reset event: set by PostWake (any thread), waited on by the owner
  std::atomic<bool> FWakePending{false};  // any thread: set by PostWake, cleared when the message arrives
  std::unique_ptr<TMessageWindow> FWindow;  // made and destroyed on the owning thread; Post from any
};

} // namespace tavrel
