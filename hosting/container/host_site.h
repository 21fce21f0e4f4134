// THostSite: the client site a container gives a control it hosts. The control asks it, through its
// IDispatch, for the ambient user mode (DISPID_AMBIENT_USERMODE): true outside a designer, so the
// control's session and timer work. It is also the container's property-change sink, which takes
// note of nothing. Saving, monikers and an in-place frame are not offered.
//
// Reference counted from any thread (the control may release it from its own calls).
#pragma once

#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include <atomic>

namespace tavrel::host {

class THostSite final : public IOleClientSite, public IDispatch, public IPropertyNotifySink {
public:
  explicit THostSite(bool userMode = true) : FUserMode(userMode) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++FRefCount; }
  ULONG STDMETHODCALLTYPE Release() override;

  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** ppmk) override;
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** ppContainer) override;
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IDispatch: the ambient properties.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                   UINT*) override;

  // IPropertyNotifySink
  HRESULT STDMETHODCALLTYPE OnChanged(DISPID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnRequestEdit(DISPID) override { return S_OK; }

private:
  ~THostSite() = default;
  const bool FUserMode;
  std::atomic<ULONG> FRefCount{1};
};

} // namespace tavrel::host
