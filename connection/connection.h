// TConnection: anything that opens and closes, with a fixed order of events around it.
//
//   open:  BeforeOpen, DoOpen (on failure: DoClose, exception to the caller), Active := true, AfterOpen
//   close: BeforeClose, DoClose, Active := false, AfterClose (no events while being destroyed)
//
// Setting Active while the component is being read only remembers the wish; Loaded() acts on it.
// Destruction goes through TComponent::Free(): BeforeDestruction() marks the component destroying and
// closes it while the most-derived DoClose() can still run.
//
// No lock of its own: SetActive runs on the thread that opens and closes; other threads only read
// Active().
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "connection/connect_error.h"
#include "platform/component.h"

namespace tavrel {

class TConnection;
using TConnectionNotifyEvent = std::function<void(TConnection* DataSet)>;

class TConnection : public TComponent {
public:
  explicit TConnection(TComponent* owner) : TComponent(owner) {}

  bool Active() const { return FActive.load(std::memory_order_acquire); }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool StreamedActive() const { return FStreamedActive; }

  // EConnectError "Connection is active" / "Connection is inactive".
  void CheckInactive() const;
  void CheckActive() const;

  void Loaded() override;

  TConnectionNotifyEvent BeforeOpen;
  TConnectionNotifyEvent BeforeClose;
  TConnectionNotifyEvent AfterOpen;
  TConnectionNotifyEvent AfterClose;

protected:
  // Opens the resource or raises. DoClose must cope with what a failed DoOpen left half open.
  virtual void DoOpen() = 0;
  virtual void DoClose() = 0;
  virtual void DoBeforeOpen();
  virtual void DoBeforeClose();
  virtual void DoAfterOpen();
  virtual void DoAfterClose();

  [[noreturn]] void ConnectError(const std::string& message) const;
  void BeforeDestruction() override;

private:
  std::atomic<bool> FActive{false};  // written by the opening thread, read anywhere
  bool FStreamedActive = false;
};

} // namespace tavrel
