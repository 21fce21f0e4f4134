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
    // Parts of a long message held for the rest of their set time out here: the wait ends at the
    // oldest set's deadline. The receive path wakes this thread after every chunk, so a set opened
    // meanwhile is seen at once.
    WakeEvent.WaitFor(FClient->HeldPartsWaitMs());
    // Requests that arrived before the reset are served by this pass; one that arrives while the main
    // thread dispatches sets the event again and causes one more pass.
    WakeEvent.ResetEvent();
    FClient->HandOverExpiredParts();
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
