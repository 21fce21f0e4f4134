/*
 * Connects a single sink to the control's events and hands out the enumerators that describe the
 * connection. Advise keeps the sink's events interface and reports it through SinkChanged;
 * Unadvise goes through Disconnect, which reports null and drops it. The connection point forwards
 * its reference count to the control, so a client that holds the point keeps the control alive
 * too.
 */
#include "hosting/server/connection_point.h"

#include <vector>

#include "hosting/com/com_error.h"
#include "hosting/com/snapshot_enum.h"
#include "hosting/server/activex_component.h"

namespace tavrel {

namespace {

// The container's one connection point.
struct TPointItems {
  using Stored = TComPtr<IConnectionPoint>;
  using Out = IConnectionPoint*;
  // The temporary takes a reference of its own and Detach hands it to the caller, so the snapshot
  // keeps the one it stored.
  static void Copy(const Stored& point, Out& out) { out = TComPtr<IConnectionPoint>(point).Detach(); }
  static void Clear(Out& out) {
    out->Release();
    out = nullptr;
  }
};

// The connected sink, if any, with its cookie.
struct TConnectionItems {
  struct Stored {
    TComPtr<IUnknown> Sink;
    DWORD Cookie;
  };
  using Out = CONNECTDATA;
  static void Copy(const Stored& item, Out& out) { out = {TComPtr<IUnknown>(item.Sink).Detach(), item.Cookie}; }
  static void Clear(Out& out) {
    out.pUnk->Release();
    out.pUnk = nullptr;
  }
};

using TConnectionPointsEnum = TSnapshotEnum<IEnumConnectionPoints, IID_IEnumConnectionPoints, TPointItems>;
using TConnectionsEnum = TSnapshotEnum<IEnumConnections, IID_IEnumConnections, TConnectionItems>;

} // namespace

HRESULT TEventConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The control's own interfaces are not answered here; a client gets back to them through
  // GetConnectionPointContainer.
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IConnectionPoint)) return E_NOINTERFACE;
  *ppv = static_cast<IConnectionPoint*>(this);
  AddRef();
  return S_OK;
}

ULONG TEventConnectionPoint::AddRef() { return FContainer.InternalAddRef(); }
ULONG TEventConnectionPoint::Release() { return FContainer.InternalRelease(); }

HRESULT TEventConnectionPoint::GetConnectionInterface(IID* pIID) {
  if (!pIID) return E_POINTER;
  *pIID = FEventsId;
  return S_OK;
}

HRESULT TEventConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
  if (!ppCPC) return E_POINTER;
  return FContainer.InternalQueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(ppCPC));
}

HRESULT TEventConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
  if (!pdwCookie) return E_POINTER;
  *pdwCookie = 0;
  if (!pUnkSink) return E_POINTER;
  if (FSink) return CONNECT_E_ADVISELIMIT;
  TComPtr<IDispatch> sink;
  // The sink is asked for the events interface itself, so an object that merely offers IDispatch
  // is refused here and not at the first event.
  if (FAILED(pUnkSink->QueryInterface(FEventsId, sink.PutVoid())) || !sink) return CONNECT_E_CANNOTCONNECT;
  FSink = sink;
  // Counting before use makes the first cookie 1 and leaves 0 to mean no connection. After cookie
  // 1 is unadvised the next sink gets 2, so a late Unadvise(1) cannot disconnect it.
  FCookie = ++FLastCookie;
  *pdwCookie = FCookie;
  FContainer.SinkChanged(FSink.Get());
  return S_OK;
}

HRESULT TEventConnectionPoint::Unadvise(DWORD dwCookie) {
  if (!FSink || dwCookie == 0 || dwCookie != FCookie) return CONNECT_E_NOCONNECTION;
  Disconnect();
  return S_OK;
}

void TEventConnectionPoint::Disconnect() {
  if (!FSink) return;
  // The control is told first, while FSink still holds its reference, so the old sink stays valid
  // during the call.
  FContainer.SinkChanged(nullptr);
  FSink.Reset();
  FCookie = 0;
}

HRESULT TEventConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  return ResultBoundary(E_UNEXPECTED, [&] {
    std::vector<TConnectionItems::Stored> connections;
    // With no sink the list stays empty, and the caller still gets an enumerator, one without
    // items.
    if (FSink) connections.push_back({TComPtr<IUnknown>(FSink.Get()), FCookie});
    *ppEnum = TConnectionsEnum::Make(std::move(connections));
    return S_OK;
  });
}

HRESULT TActiveXComponent::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  return ResultBoundary(E_UNEXPECTED, [&] {
    *ppEnum = TConnectionPointsEnum::Make({TComPtr<IConnectionPoint>(FEvents)});
    return S_OK;
  });
}

HRESULT TActiveXComponent::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  if (!ppCP) return E_POINTER;
  *ppCP = nullptr;
  if (!IsEqualIID(riid, *FClass.EventsId)) return CONNECT_E_NOCONNECTION;
  *ppCP = FEvents;
  FEvents->AddRef();
  return S_OK;
}

} // namespace tavrel
