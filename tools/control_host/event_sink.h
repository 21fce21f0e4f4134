// TEventSink: the host's side of IEMIClientXEvents, connected through the control's connection point.
// The control calls it directly on the thread where each event arises:
//   OnRxCommand, OnBusyChanged  the thread that created the control, from that thread's message loop;
//   OnRxCommandBeforeAcknowledge  the transport's reader thread, before the control acknowledges;
//   OnLog                         whichever thread logs the line (the main or the reader thread).
// So the items are read and printed in OnRxCommand, on the main thread, and the log is kept under a lock.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tavrel::host {

struct TLogLine {
  std::uint8_t Channel;  // 1 frame sent, 2 frame received, 3 receive error
  std::string Text;      // UTF-8
};

class TEventSink final : public IDispatch {
public:
  // Main thread only: an operation 52 (a message from the SMSC) or 53 (a delivery notification) has
  // come through OnRxCommand and its item was printed.
  bool DeliveryReceived() const { return FDeliveries > 0; }
  bool NotificationReceived() const { return FNotifications > 0; }
  // Every OnLog line so far. Any thread.
  std::vector<TLogLine> Log() const;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++FRefCount; }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // The control calls every event as a method with positional arguments, last first in rgvarg.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT* argError) override;

private:
  ~TEventSink() = default;
  HRESULT OnRxCommand(const DISPPARAMS& params);
  HRESULT OnLog(const DISPPARAMS& params);

  std::atomic<ULONG> FRefCount{1};  // released from whichever thread drops the last reference
  int FDeliveries = 0;              // main thread only
  int FNotifications = 0;           // main thread only
  mutable std::mutex FLogLock;      // guards FLog: OnLog comes from the main and the reader thread
  std::vector<TLogLine> FLog;
};

} // namespace tavrel::host
