// A timer component that ticks on the thread that created it, served by that thread's dispatcher (a
// Win32 message loop on Windows, the platform loop elsewhere).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/component.h"

namespace tavrel {

class TDispatcher;

class TTimer : public TComponent {
public:
  explicit TTimer(TComponent* owner);

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  std::uint32_t Interval() const { return FInterval; }
  void SetInterval(std::uint32_t ms);  // 0 stops ticking
  std::function<void(TTimer*)> OnTimer;

protected:
  ~TTimer() override;

private:
  void Update();
  std::shared_ptr<TDispatcher> FDispatcher;  // the creating thread's
  bool FEnabled = true;
  std::uint32_t FInterval = 1000;
  unsigned FTimerId = 0;  // 0: not ticking
};

} // namespace tavrel
