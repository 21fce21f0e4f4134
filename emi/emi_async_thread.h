// TEMIAsyncThread: the engine's hand-off thread. Woken whenever something was received, it has the
// engine's main thread run DispatchReceived and waits until it has. It also keeps the deadline of the
// parts of long messages the engine holds, and hands an incomplete set over when its time is up.
#pragma once

#include <atomic>

#include "platform/sync.h"
#include "platform/thread.h"

namespace tavrel {

class TEMIClient;

class TEMIAsyncThread : public TThread {
public:
  explicit TEMIAsyncThread(TEMIClient* client);  // starts running at once, one step below normal

  // Set by the receive path after every chunk and by commands off the main thread. Any thread.
  TSimpleEvent WakeEvent;
  // While true a dispatch hands over characters only. Written by commands, read on the main thread
  // and by the reader's back-pressure; a late read only moves a delivery to the next dispatch.
  std::atomic<bool> HoldCommands{false};

  // Marks the thread terminated and wakes it.
  void Stop();

protected:
  void Execute() override;

private:
  void DoDispatch();
  TEMIClient* const FClient;  // not owned; outlives the thread
};

} // namespace tavrel
