/*
 * Receives a control's events as IDispatch calls and passes them to the target by table position.
 * Detach and Invoke share the target pointer through one lock; once it is null, events are
 * dropped.
 */
#include "hosting/control_event_sink.h"

#include <mutex>

#include "hosting/application_error.h"

namespace tavrel::host {

void TControlEventSink::Detach() {
  std::unique_lock<std::shared_mutex> guard(FTargetLock);
  FTarget = nullptr;
}

HRESULT TControlEventSink::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The event IID gets the plain IDispatch pointer, since a dispinterface adds no vtable methods
  // of its own.
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) && !IsEqualIID(riid, *FData.EventIID))
    return E_NOINTERFACE;
  *ppv = static_cast<IDispatch*>(this);
  AddRef();
  return S_OK;
}

ULONG TControlEventSink::Release() {
  // Kept in a local because no member may be read after delete this.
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
  // A DISPID listed twice resolves to its last position: in a table of 5, 7, 5, id 5 gives index
  // 2.
  for (int i = 0; i < FData.EventCount; ++i)
    if (FData.EventDispIds[i] == id) index = i;
  if (index < 0) return S_OK;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  std::shared_lock<std::shared_mutex> guard(FTargetLock);
  if (!FTarget) return S_OK;
  try {
    FTarget->InvokeEvent(index, params ? *params : none);
  } catch (...) {
    HandleApplicationError(std::current_exception());
  }
  return S_OK;
}

} // namespace tavrel::host
