// TEventSink: what this host does with the control's events, bound to the handler slots of the
// host-side proxy (control/emi_client_x_proxy.h), whose event sink the control calls directly on the
// thread where each event arises:
//   OnRxCommand, OnBusyChanged  the thread that created the control, from that thread's message loop;
//   OnRxCommandBeforeAcknowledge  the transport's reader thread, before the control acknowledges;
//   OnLog                         whichever thread logs the line (the main or the reader thread).
// So the items are read and printed in OnRxCommand, on the main thread, and the log is kept under a lock.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "control/emi_client_x_proxy.h"

namespace tavrel::host {

struct TLogLine {
  std::uint8_t Channel;  // 1 frame sent, 2 frame received, 3 receive error
  std::string Text;      // UTF-8
};

class TEventSink {
public:
  // Binds OnRxCommand and OnLog of the proxy to this object; call before the control is first used.
  void Attach(TEMIClientX& control);

  // Main thread only: an operation 52 (a message from the SMSC) or 53 (a delivery notification) has
  // come through OnRxCommand and its item was printed.
  bool DeliveryReceived() const { return FDeliveries > 0; }
  bool NotificationReceived() const { return FNotifications > 0; }
  // Every OnLog line so far. Any thread.
  std::vector<TLogLine> Log() const;

private:
  void OnRxCommand(std::uint8_t ot, VARIANT_BOOL result, VARIANT& item);
  void OnLog(std::uint8_t channel, const std::wstring& buff);

  int FDeliveries = 0;              // main thread only
  int FNotifications = 0;           // main thread only
  mutable std::mutex FLogLock;      // guards FLog: OnLog comes from the main and the reader thread
  std::vector<TLogLine> FLog;
};

} // namespace tavrel::host
