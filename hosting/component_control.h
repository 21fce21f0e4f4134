// TComponentControl<Interface>: joins a control's own dual interface to TActiveXComponent. It
// answers IUnknown for every interface of the object (one identity, one reference count), IDispatch
// through the interface's type description, and ISupportErrorInfo; members of Interface report
// errors by running their bodies inside Guard().
//
// CreateComponentControl<T> is what the class table's row for a control calls: it makes the
// object, runs Initialize and hands out the requested interface.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include <utility>

#include "hosting/activex_component.h"
#include "hosting/apartment_thread.h"
#include "hosting/com_error.h"

namespace tavrel {

template <class Interface>
class TComponentControl : public Interface, public TActiveXComponent, public ISupportErrorInfo {
public:
  // IUnknown for every interface of the object.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, FInterfaceId)) {
      *ppv = static_cast<Interface*>(this);
    } else if (IsEqualIID(riid, IID_ISupportErrorInfo)) {
      *ppv = static_cast<ISupportErrorInfo*>(this);
    } else {
      return InternalQueryInterface(riid, ppv);
    }
    InternalAddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InternalAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return InternalRelease(); }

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
    SetErrorInfo(0, nullptr);
    return FTypeInfo->Invoke(static_cast<Interface*>(this), id, flags, params, result, excepInfo, argErr);
  }

  // ISupportErrorInfo
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    return IsEqualIID(riid, FInterfaceId) ? S_OK : S_FALSE;
  }

protected:
  // typeInfo: the vtable half of Interface's description; progId: the source of error information.
  TComponentControl(const TControlClass& cls, REFIID interfaceId, ITypeInfo* typeInfo, const wchar_t* progId)
      : TActiveXComponent(cls), FInterfaceId(interfaceId), FTypeInfo(typeInfo), FProgId(progId) {}

  // The boundary of every member: body()'s result, or the HRESULT and error information (this
  // interface and class) for the exception it raised.
  template <class Body>
  HRESULT Guard(Body&& body) noexcept {
    return ComBoundary(FInterfaceId, FProgId, std::forward<Body>(body));
  }

private:
  const IID FInterfaceId;
  TComPtr<ITypeInfo> FTypeInfo;
  const wchar_t* FProgId;
};

template <class TControl>
HRESULT CreateComponentControl(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  TControl* control = nullptr;
  try {
    // From the multithreaded apartment the control is made on the library's apartment thread, whose
    // message loop serves it for as long as it lives (the caller's thread may end at any time).
    if (CallerInMultithreadedApartment())
      RunOnApartment([&] {
        control = new TControl();
        control->Initialize();
      });
    else {
      control = new TControl();
      control->Initialize();
    }
  } catch (...) {
    if (control) control->InternalRelease();
    return E_UNEXPECTED;
  }
  HRESULT hr = control->InternalQueryInterface(riid, ppv);
  if (hr == E_NOINTERFACE) hr = control->QueryInterface(riid, ppv);
  control->InternalRelease();
  return hr;
}

} // namespace tavrel
