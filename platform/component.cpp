#include "platform/component.h"

#include <algorithm>

namespace tavrel {

TComponent::TComponent(TComponent* owner) : FOwner(owner) {
  if (FOwner) FOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  // Last created first, so a component is freed before anything it was built upon. The owner link is
  // cut before the free so the owned one does not come back to edit this list while it is walked.
  while (!FComponents.empty()) {
    TComponent* owned = FComponents.back();
    FComponents.pop_back();
    owned->FOwner = nullptr;
    Free(owned);
  }
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::Free(TComponent* component) {
  if (!component) return;
  component->BeforeDestruction();
  delete component;
}

void TComponent::BeforeDestruction() { Destroying(); }

void TComponent::Destroying() {
  if (InState(csDestroying)) return;
  SetStateFlag(csDestroying, true);
  for (TComponent* owned : FComponents) owned->Destroying();
}

void TComponent::BeginRead() {
  SetStateFlag(csReading, true);
  SetStateFlag(csLoading, true);
}

void TComponent::EndRead() {
  SetStateFlag(csReading, false);
  Loaded();
}

void TComponent::Loaded() { SetStateFlag(csLoading, false); }

void TComponent::SetDesigning(bool designing) {
  SetStateFlag(csDesigning, designing);
  for (TComponent* owned : FComponents) owned->SetDesigning(designing);
}

void TComponent::SetStateFlag(TComponentStateFlag flag, bool on) {
  if (on)
    FState.fetch_or(flag, std::memory_order_acq_rel);
  else
    FState.fetch_and(~static_cast<unsigned>(flag), std::memory_order_acq_rel);
}

void TComponent::InsertComponent(TComponent* component) {
  FComponents.push_back(component);
  // A component placed on a form in the designer is itself in design mode.
  if (InState(csDesigning)) component->SetDesigning(true);
}

void TComponent::RemoveComponent(TComponent* component) {
  const auto it = std::find(FComponents.begin(), FComponents.end(), component);
  if (it != FComponents.end()) FComponents.erase(it);
}

} // namespace tavrel
