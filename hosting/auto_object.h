// The base of every automation object the library serves: reference counting (any thread),
// QueryInterface for IUnknown, IDispatch, ISupportErrorInfo and the object's dual interface, and
// IDispatch delegated to the interface's type description, so that DISPIDs and argument conversion
// come from the type library and cannot drift from it.
//
// The type description is given at construction (cached by the caller); an object made without one
// reports no type information and refuses late-bound calls.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include <atomic>
#include <utility>

#include "hosting/com_error.h"
#include "hosting/com_handles.h"

namespace tavrel {

template <class Interface>
class TAutoObject : public Interface, public ISupportErrorInfo {
public:
  TAutoObject(const TAutoObject&) = delete;
  TAutoObject& operator=(const TAutoObject&) = delete;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, FInterfaceId))
      *ppv = static_cast<Interface*>(this);
    else if (IsEqualIID(riid, IID_ISupportErrorInfo))
      *ppv = static_cast<ISupportErrorInfo*>(this);
    else
      *ppv = QueryOther(riid);
    if (!*ppv) return E_NOINTERFACE;
    static_cast<IUnknown*>(*ppv)->AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++FRefCount; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --FRefCount;
    if (n == 0) delete this;
    return n;
  }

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
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (!FTypeInfo) return E_NOTIMPL;
    return DispGetIDsOfNames(FTypeInfo.Get(), names, count, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override {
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
  TAutoObject(ITypeInfo* typeInfo, REFIID interfaceId) : FTypeInfo(typeInfo), FInterfaceId(interfaceId) {}
  virtual ~TAutoObject() = default;

  // Further interfaces of a derived class; null when it has none.
  virtual void* QueryOther(REFIID) { return nullptr; }

  // The boundary of every member: body()'s result, or the HRESULT and error information (this
  // interface, source progId) for the exception it raised.
  template <class Body>
  HRESULT Guard(const wchar_t* progId, Body&& body) noexcept {
    return ComBoundary(FInterfaceId, progId, std::forward<Body>(body));
  }

private:
  std::atomic<ULONG> FRefCount{1};  // the creator's reference; any thread
  TComPtr<ITypeInfo> FTypeInfo;
  const IID FInterfaceId;
};

} // namespace tavrel
