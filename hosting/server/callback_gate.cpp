/*
 * Closing and taking a hold share the gate's lock, so a hold either gets its reference before the
 * close or finds null.
 */
#include "hosting/server/callback_gate.h"

#include "hosting/server/activex_component.h"

namespace tavrel {

void TCallbackGate::Close() {
  std::lock_guard<std::mutex> guard(FLock);
  FControl = nullptr;
}

TCallbackHold::TCallbackHold(TCallbackGate& gate) {
  std::lock_guard<std::mutex> guard(gate.FLock);
  if (gate.FControl && gate.FControl->TryAddRef()) FControl = gate.FControl;
}

TCallbackHold::~TCallbackHold() {
  if (FControl) FControl->ReleaseFromCallback();
}

} // namespace tavrel
