/*
 * Answers a hosted control's questions to its container: one ambient property has a value, while
 * requests for a moniker, a container or type information are turned down with their out-pointers
 * cleared.
 */
#include "hosting/container/host_site.h"

namespace tavrel::host {

HRESULT THostSite::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // IUnknown is always the IOleClientSite base: three bases each bring their own, and COM compares
  // this pointer to tell objects apart.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite))
    *ppv = static_cast<IOleClientSite*>(this);
  else if (IsEqualIID(riid, IID_IDispatch))
    *ppv = static_cast<IDispatch*>(this);
  else if (IsEqualIID(riid, IID_IPropertyNotifySink))
    *ppv = static_cast<IPropertyNotifySink*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG THostSite::Release() {
  const ULONG count = --FRefCount;
  if (count == 0) delete this;
  return count;
}

HRESULT THostSite::GetMoniker(DWORD, DWORD, IMoniker** ppmk) {
  if (ppmk) *ppmk = nullptr;
  return E_NOTIMPL;
}

HRESULT THostSite::GetContainer(IOleContainer** ppContainer) {
  if (ppContainer) *ppContainer = nullptr;
  return E_NOINTERFACE;
}

HRESULT THostSite::GetTypeInfoCount(UINT* count) {
  if (count) *count = 0;
  return S_OK;
}

HRESULT THostSite::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT THostSite::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) {
  // The flag is tested as a bit because callers may combine DISPATCH_PROPERTYGET (2) with
  // DISPATCH_METHOD (1), giving 3.
  if (id != DISPID_AMBIENT_USERMODE || !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
  if (!result) return E_POINTER;
  VariantInit(result);
  result->vt = VT_BOOL;
  result->boolVal = FUserMode ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

} // namespace tavrel::host
