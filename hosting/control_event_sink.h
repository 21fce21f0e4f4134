// TControlEventSink: the host's side of a control's event interface. The control calls Invoke with a
// DISPID; the sink looks it up in the control data's DISPID table and hands the call, by its position
// in the table, to the target (the proxy, which owns the handler slots). A DISPID outside the table,
// or a call after the target detached, is ignored. An error escaping the target goes to the
// application's error handler and never back to the control: Invoke answers S_OK.
//
// Threads: the control calls Invoke on whichever thread raises the event (in-process, nothing
// marshals it). FTargetLock lets Detach() wait for calls in progress, so that no call reaches a target
// that is gone; a target must not detach from inside one of its own event handlers.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <atomic>
#include <shared_mutex>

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
  std::shared_mutex FTargetLock;  // shared by each Invoke, exclusive by Detach(); guards FTarget
  TEventTarget* FTarget;          // under FTargetLock; null once detached
  std::atomic<ULONG> FRefCount{1};
};

} // namespace tavrel::host
