/*
 * Keeps at most one dispatcher timer registered for the component, replacing it whenever the
 * enabled state or interval changes.
 */
#include "platform/timer.h"

#include "platform/dispatcher.h"

namespace tavrel {

TTimer::TTimer(TComponent* owner) : TComponent(owner), FDispatcher(TDispatcher::ForCurrentThread()) { Update(); }

TTimer::~TTimer() {
  // The registered callback captures this, so it must not outlive the object.
  if (FTimerId != 0) FDispatcher->RemoveTimer(FTimerId);
}

void TTimer::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  Update();
}

void TTimer::SetInterval(std::uint32_t ms) {
  if (ms == FInterval) return;
  FInterval = ms;
  Update();
}

void TTimer::Update() {
  if (FTimerId != 0) {
    FDispatcher->RemoveTimer(FTimerId);
    // Cleared so that a stopped timer's id is not removed twice.
    FTimerId = 0;
  }
  if (!FEnabled || FInterval == 0) return;
  FTimerId = FDispatcher->AddTimer(FInterval, [this] {
    // A copy: the handler may assign OnTimer or free this timer.
    const auto handler = OnTimer;
    if (handler) handler(this);
  });
}

} // namespace tavrel
