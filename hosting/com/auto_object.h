// The base of every automation object the library serves: reference counting (any thread),
// QueryInterface for IUnknown, IDispatch, ISupportErrorInfo and the object's dual interface, and
// IDispatch delegated to the interface's type description (TTypeInfoDispatch).
//
// The type description is given at construction (cached by the caller); an object made without one
// reports no type information and refuses late-bound calls.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include <atomic>
#include <utility>

#include "hosting/com/com_error.h"
#include "hosting/com/com_handles.h"
#include "hosting/com/type_info_dispatch.h"

namespace tavrel {

template <class Interface>
class TAutoObject : public TTypeInfoDispatch<Interface> {
public:
  TAutoObject(const TAutoObject&) = delete;
  TAutoObject& operator=(const TAutoObject&) = delete;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, this->InterfaceId()))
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

protected:
  // typeInfo: the vtable half of the interface's description, or null.
  TAutoObject(ITypeInfo* typeInfo, REFIID interfaceId) : TTypeInfoDispatch<Interface>(typeInfo, interfaceId) {}
  virtual ~TAutoObject() = default;

  // Further interfaces of a derived class; null when it has none.
  virtual void* QueryOther(REFIID) { return nullptr; }

  // The boundary of every member: body()'s result, or the HRESULT and error information (this
  // interface, source progId) for the exception it raised.
  template <class Body>
  HRESULT Guard(const wchar_t* progId, Body&& body) noexcept {
    return ComBoundary(this->InterfaceId(), progId, std::forward<Body>(body));
  }

private:
  std::atomic<ULONG> FRefCount{1};  // the creator's reference; any thread
};

} // namespace tavrel
