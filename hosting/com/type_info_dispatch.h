// TTypeInfoDispatch<Interface>: IDispatch and ISupportErrorInfo of an object with one dual interface,
// delegated to that interface's type description, so that DISPIDs and argument conversion come from
// the type library and cannot drift from it. The automation object base (auto_object.h) and the
// ActiveX control base (server/component_control.h) both derive from it and add IUnknown.
//
// Without a type description the object reports no type information and refuses late-bound calls.
// Set once at construction, then only read (any thread).
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include "hosting/com/com_handles.h"

namespace tavrel {

template <class Interface>
class TTypeInfoDispatch : public Interface, public ISupportErrorInfo {
public:
  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = FTypeInfo ? 1 : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    if (iTInfo != 0 || !FTypeInfo) return DISP_E_BADINDEX;
    *ppTInfo = TComPtr<ITypeInfo>(FTypeInfo).Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (!FTypeInfo) return E_NOTIMPL;
    return DispGetIDsOfNames(FTypeInfo.Get(), names, count, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excepInfo, UINT* argErr) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (!FTypeInfo) return E_NOTIMPL;
    // The members publish their own error information; ITypeInfo::Invoke moves it into EXCEPINFO.
    SetErrorInfo(0, nullptr);
    return FTypeInfo->Invoke(static_cast<Interface*>(this), id, flags, params, result, excepInfo, argErr);
  }

  // ISupportErrorInfo
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    return IsEqualIID(riid, FInterfaceId) ? S_OK : S_FALSE;
  }

protected:
  // typeInfo: the vtable half of the interface's description, or null.
  TTypeInfoDispatch(ITypeInfo* typeInfo, REFIID interfaceId) : FTypeInfo(typeInfo), FInterfaceId(interfaceId) {}
  ~TTypeInfoDispatch() = default;

  REFIID InterfaceId() const { return FInterfaceId; }

private:
  const TComPtr<ITypeInfo> FTypeInfo;
  const IID FInterfaceId;
};

} // namespace tavrel
