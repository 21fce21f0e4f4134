// TControlEventSink: the host's side of a control's event interface. The control calls Invoke with a
// DISPID; the sink looks it up in the control data's DISPID table and hands the call, by its position
// in the table, to the target (the proxy, which owns the handler slots). A DISPID outside the table,
// or a call after the target detached, is ignored. An error escaping the target goes to the
// application's error handler and never back to the control: Invoke answers S_OK.
//
// Threads: the control calls Invoke on whichever thread raises the event (in-process, nothing
// marshals it). Detach() waits for calls in progress on other threads, so that no call reaches a
// target that is gone, and never for one on its own thread: a host may let go of the proxy inside one
// of its handlers (closing a form from an event), which detaches beneath that very call. Invoke holds
// a reference on the sink while it runs, so the sink outlives its own call however the host lets go.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "hosting/control_data.h"

namespace tavrel::host {

class TEventTarget {
public:
  // index: the event's position in the DISPID table; arguments last first, as IDispatch passes them.
  virtual void InvokeEvent(int index, DISPPARAMS& params) = 0;

protected:
  ~TEventTarget() = default;
};

class TControlEventSink final : public IDispatch {
public:
  TControlEventSink(const TControlData& data, TEventTarget& target) : FData(data), FTarget(&target) {}

  // Waits for calls in progress; later calls are ignored.
  void Detach();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++FRefCount; }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) override;

private:
  ~TControlEventSink() = default;

  const TControlData& FData;
  std::mutex FLock;                      // guards FTarget and FCallers
  std::condition_variable FCallsEnded;   // a call ended (with FLock)
  TEventTarget* FTarget;                 // under FLock; null once detached
  std::vector<DWORD> FCallers;           // under FLock: the thread of each call in progress
  std::atomic<ULONG> FRefCount{1};
};

} // namespace tavrel::host
