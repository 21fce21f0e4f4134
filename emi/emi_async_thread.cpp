#include "emi/emi_async_thread.h"

#include "emi/emi_client.h"

namespace tavrel {

TEMIAsyncThread::TEMIAsyncThread(TEMIClient* client) : FClient(client) {
  Start();
  SetPriority(TThreadPriority::tpLower);
}

void TEMIAsyncThread::Stop() {
  Terminate();
  WakeEvent.SetEvent();
}

void TEMIAsyncThread::Execute() {
  while (!Terminated()) {
    WakeEvent.WaitFor(INFINITE_WAIT);
    // Requests that arrived before the reset are served by this pass; one that arrives while the main
    // thread dispatches sets the event again and causes one more pass.
    WakeEvent.ResetEvent();
    if (!Terminated()) Synchronize([this] { DoDispatch(); });
  }
}

void TEMIAsyncThread::DoDispatch() {
  try {
    FClient->DispatchReceived(true, !HoldCommands.load());
  } catch (...) {
    // A host handler's error must not end the hand-off thread.
  }
}

} // namespace tavrel
