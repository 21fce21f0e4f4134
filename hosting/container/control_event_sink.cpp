#include "hosting/container/control_event_sink.h"

#include <algorithm>
#include <mutex>

#include "hosting/container/application_error.h"

namespace tavrel::host {

bool TControlEventSink::OnlyOwnCalls(DWORD self) const {
  for (DWORD caller : FCallers)
    if (caller != self) return false;
  return true;
}

void TControlEventSink::Detach() {
  const DWORD self = GetCurrentThreadId();
  {
    std::lock_guard<std::mutex> guard(FLock);
    FTarget = nullptr;
  }
  if (FOwner->IsCurrentThread()) {
    // Every call that ends wakes the dispatcher (Invoke), so the condition is looked at again.
    FOwner->WaitServing([&] {
      std::lock_guard<std::mutex> guard(FLock);
      return OnlyOwnCalls(self);
    });
    return;
  }
  std::unique_lock<std::mutex> guard(FLock);
  FCallsEnded.wait(guard, [&] { return OnlyOwnCalls(self); });
}

HRESULT TControlEventSink::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) && !IsEqualIID(riid, *FData.EventIID))
    return E_NOINTERFACE;
  *ppv = static_cast<IDispatch*>(this);
  AddRef();
  return S_OK;
}

ULONG TControlEventSink::Release() {
  const ULONG count = --FRefCount;
  if (count == 0) delete this;
  return count;
}

HRESULT TControlEventSink::GetTypeInfoCount(UINT* count) {
  if (count) *count = 0;
  return S_OK;
}

HRESULT TControlEventSink::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT TControlEventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                  UINT*) {
  if (result) VariantInit(result);
  int index = -1;
  for (int i = 0; i < FData.EventCount; ++i)
    if (FData.EventDispIds[i] == id) index = i;
  if (index < 0) return S_OK;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  const DWORD self = GetCurrentThreadId();
  TEventTarget* target;
  {
    std::lock_guard<std::mutex> guard(FLock);
    target = FTarget;
    if (!target) return S_OK;
    FCallers.push_back(self);
  }
  AddRef();  // the host may release the proxy, and with it the last reference on this sink, in the handler
  try {
    target->InvokeEvent(index, params ? *params : none);
  } catch (...) {
    HandleApplicationError(std::current_exception());
  }
  {
    std::lock_guard<std::mutex> guard(FLock);
    FCallers.erase(std::find(FCallers.begin(), FCallers.end(), self));
  }
  FCallsEnded.notify_all();
  // Detach on the proxy's thread may be waiting for this call (a call on that thread it never waits for).
  if (!FOwner->IsCurrentThread()) FOwner->Wake();
  Release();
  return S_OK;
}

} // namespace tavrel::host
