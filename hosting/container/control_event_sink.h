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
//
// A handler on the control's reader thread may itself wait for the proxy's thread (a form updated
// through the platform's Synchronize, or by SendMessage to one of its windows) just when that thread
// lets go of the proxy. Detach on the proxy's thread therefore serves both kinds of call while it
// waits (TDispatcher::WaitServing), as TThread::WaitFor does: such a call runs inside the release and
// must not use the proxy. A handler that waits for anything else the proxy's thread would do only
// after the release still hangs; nothing can tell that wait from a handler that is merely slow.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "hosting/container/control_data.h"
#include "platform/dispatcher.h"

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
  // Made on the proxy's thread, whose dispatcher serves the handlers' calls while Detach waits.
  TControlEventSink(const TControlData& data, TEventTarget& target)
      : FData(data), FOwner(TDispatcher::ForCurrentThread()), FTarget(&target) {}

  // Waits for calls in progress on other threads, serving their calls to this thread meanwhile;
  // later calls are ignored.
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

  // True when no call is in progress on another thread than `self`. With FLock.
  bool OnlyOwnCalls(DWORD self) const;

  const TControlData& FData;
  const std::shared_ptr<TDispatcher> FOwner;  // the proxy's thread's; set once, woken from any thread
  std::mutex FLock;                      // guards FTarget and FCallers
  std::condition_variable FCallsEnded;   // a call ended (with FLock)
  TEventTarget* FTarget;                 // under FLock; null once detached
  std::vector<DWORD> FCallers;           // under FLock: the thread of each call in progress
  std::atomic<ULONG> FRefCount{1};
};

} // namespace tavrel::host
