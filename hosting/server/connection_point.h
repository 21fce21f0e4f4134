// The control's event source: one connection point for its events dispinterface that accepts one
// sink at a time. Its reference count is the control's (a connection point lives inside its container).
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include "hosting/com/com_handles.h"

namespace tavrel {

class TActiveXComponent;

class TEventConnectionPoint final : public IConnectionPoint {
public:
  TEventConnectionPoint(TActiveXComponent& container, REFIID eventsId) : FContainer(container), FEventsId(eventsId) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) override;
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
  // A second sink while one is connected: CONNECT_E_ADVISELIMIT.
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
  // Only the cookie Advise gave: CONNECT_E_NOCONNECTION otherwise.
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) override;
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) override;

  // Drops the sink (the control is closing).
  void Disconnect();

private:
  TActiveXComponent& FContainer;
  const IID FEventsId;
  TComPtr<IDispatch> FSink;  // the connected sink's events interface; the control's thread only
  DWORD FCookie = 0;         // cookie of the connected sink; 0 while none
  DWORD FLastCookie = 0;     // cookies are never reused while the control lives
};

} // namespace tavrel
