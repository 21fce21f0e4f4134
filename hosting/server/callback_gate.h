// TCallbackGate: the one way code that runs outside a control's own members reaches the control:
// the wrapped component's events (on any thread: its reader thread, its hand-off, a log line) and
// its timer ticks. Passing the gate takes a reference on the control for as long as that code runs,
// so a host that lets go of the control inside an event (closing a form from a handler) cannot
// destroy it under the code that fired the event; when that code returns, the last reference hands
// the destruction to the control's own thread (TActiveXComponent::ReleaseFromCallback). Nothing
// passes once the host has let go of the control (its references reached zero: no event may reach the
// host any more) or the control has closed the gate, which it does first thing in its destructor.
//
// Threads: any thread holds; the control closes on its own thread. FLock is held only while a
// reference is taken, never while the callback runs, so closing never waits for a host's handler.
#pragma once

#include <mutex>

namespace tavrel {

class TActiveXComponent;

class TCallbackGate {
public:
  explicit TCallbackGate(TActiveXComponent* control) : FControl(control) {}
  TCallbackGate(const TCallbackGate&) = delete;
  TCallbackGate& operator=(const TCallbackGate&) = delete;

  // The control is going: later holds find nothing.
  void Close();

private:
  friend class TCallbackHold;
  std::mutex FLock;               // guards FControl
  TActiveXComponent* FControl;    // under FLock; null once closed
};

// A reference on the gate's control for one callback; false when the control is gone or going.
class TCallbackHold {
public:
  explicit TCallbackHold(TCallbackGate& gate);
  TCallbackHold(const TCallbackHold&) = delete;
  TCallbackHold& operator=(const TCallbackHold&) = delete;
  ~TCallbackHold();

  explicit operator bool() const { return FControl != nullptr; }

private:
  TActiveXComponent* FControl = nullptr;
};

} // namespace tavrel
