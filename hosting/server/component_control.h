// TComponentControl<Interface>: joins a control's own dual interface to TActiveXComponent. It
// answers IUnknown for every interface of the object (one identity, one reference count), IDispatch
// and ISupportErrorInfo through the interface's type description (TTypeInfoDispatch); members of
// Interface report errors by running their bodies inside Guard().
//
// CreateComponentControl<T> is what the class table's row for a control calls: it makes the
// object, runs Initialize and hands out the requested interface.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include <utility>

#include "hosting/com/com_error.h"
#include "hosting/com/type_info_dispatch.h"
#include "hosting/server/activex_component.h"
#include "hosting/server/apartment_thread.h"

namespace tavrel {

template <class Interface>
class TComponentControl : public TTypeInfoDispatch<Interface>, public TActiveXComponent {
public:
  // IUnknown for every interface of the object.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, this->InterfaceId())) {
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

protected:
  // typeInfo: the vtable half of Interface's description; progId: the source of error information.
  TComponentControl(const TControlClass& cls, REFIID interfaceId, ITypeInfo* typeInfo, const wchar_t* progId)
      : TTypeInfoDispatch<Interface>(typeInfo, interfaceId), TActiveXComponent(cls), FProgId(progId) {}

  // The boundary of every member: body()'s result, or the HRESULT and error information (this
  // interface and class) for the exception it raised.
  template <class Body>
  HRESULT Guard(Body&& body) noexcept {
    return ComBoundary(this->InterfaceId(), FProgId, std::forward<Body>(body));
  }

private:
  const wchar_t* FProgId;
};

template <class TControl>
HRESULT CreateComponentControl(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  TControl* control = nullptr;
  // A control that cannot be made: E_UNEXPECTED unless the failure carries its own code (out of
  // memory among them). A half-made one goes with its creator's reference.
  const HRESULT made = ResultBoundary(E_UNEXPECTED, [&] {
    auto make = [&] {
      control = new TControl();
      control->Initialize();
    };
    // From the multithreaded apartment the control is made on the library's apartment thread, whose
    // message loop serves it for as long as it lives (the caller's thread may end at any time).
    if (CallerInMultithreadedApartment())
      RunOnApartment(make);
    else
      make();
    return S_OK;
  });
  if (FAILED(made)) {
    if (control) control->InternalRelease();
    return made;
  }
  HRESULT hr = control->InternalQueryInterface(riid, ppv);
  if (hr == E_NOINTERFACE) hr = control->QueryInterface(riid, ppv);
  control->InternalRelease();
  return hr;
}

} // namespace tavrel
