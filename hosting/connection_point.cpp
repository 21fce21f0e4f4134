/*
 * Connects a control to the one event sink it can have at a time and lists that connection for
 * clients. Advise stores the sink and passes it to the control through SinkChanged; Unadvise
 * withdraws it through Disconnect. The connection point counts its references on the control, so a
 * client holding the point keeps the control alive. Enumerators work on a copy of the list, so
 * later connects and disconnects don't show in them.
 */
#include "hosting/connection_point.h"

#include <new>
#include <vector>

#include "hosting/activex_component.h"
#include "hosting/ref_counted.h"

namespace tavrel {

namespace {

// A snapshot enumerator over COM pointers or CONNECTDATA, the two enumerations of this file.
template <class Interface, class Item, const IID& Iid>
class TSnapshotEnum final : public TRefCounted<Interface> {
public:
  // The items arrive as borrowed pointers; the enumerator takes its own reference on each, which
  // the destructor gives back. When a caller's nothrow allocation fails, no constructor runs and
  // no reference is left over.
  explicit TSnapshotEnum(std::vector<Item> items, size_t position = 0) : FItems(std::move(items)), FPosition(position) {
    for (Item& item : FItems) AddRefItem(item);
  }
  ~TSnapshotEnum() {
    for (Item& item : FItems) ReleaseItem(item);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override { return this->QueryOwn(riid, Iid, ppv); }
  // Named here so that the members below find them in the dependent base.
  ULONG STDMETHODCALLTYPE AddRef() override { return TRefCounted<Interface>::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return TRefCounted<Interface>::Release(); }
  // Each item handed out carries a reference the caller must release. Asking for 3 with one item
  // left fills out[0], reports 1 in fetched and returns S_FALSE.
  HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    ULONG done = 0;
    for (; done < count && FPosition < FItems.size(); ++done, ++FPosition) {
      out[done] = FItems[FPosition];
      AddRefItem(out[done]);
    }
    if (fetched) *fetched = done;
    return done == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    FPosition = std::min<size_t>(FItems.size(), FPosition + count);
    return FPosition < FItems.size() ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    FPosition = 0;
    return S_OK;
  }
  // The clone starts at the current position and holds references of its own, so either enumerator
  // can go first.
  HRESULT STDMETHODCALLTYPE Clone(Interface** clone) override {
    if (!clone) return E_POINTER;
    *clone = new (std::nothrow) TSnapshotEnum(FItems, FPosition);
    return *clone ? S_OK : E_OUTOFMEMORY;
  }

private:
  static void AddRefItem(IConnectionPoint* p) { p->AddRef(); }
  static void ReleaseItem(IConnectionPoint* p) { p->Release(); }
  static void AddRefItem(CONNECTDATA& d) { d.pUnk->AddRef(); }
  static void ReleaseItem(CONNECTDATA& d) { d.pUnk->Release(); }

  std::vector<Item> FItems;
  size_t FPosition;
};

using TConnectionPointsEnum = TSnapshotEnum<IEnumConnectionPoints, IConnectionPoint*, IID_IEnumConnectionPoints>;
using TConnectionsEnum = TSnapshotEnum<IEnumConnections, CONNECTDATA, IID_IEnumConnections>;

} // namespace

HRESULT TEventConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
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
  // A second sink is refused, not swapped in, until the first is disconnected.
  if (FSink) return CONNECT_E_ADVISELIMIT;
  TComPtr<IDispatch> sink;
  if (FAILED(pUnkSink->QueryInterface(FEventsId, sink.PutVoid())) || !sink) return CONNECT_E_CANNOTCONNECT;
  FSink = sink;
  // Numbers go on counting after a disconnect: if the last sink had 4, the next gets 5, and a late
  // Unadvise(4) fails instead of cutting off the new sink.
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
  // The control is told while FSink still holds its reference, so the pointer it got from Advise
  // is still alive at that moment.
  FContainer.SinkChanged(nullptr);
  FSink.Reset();
  FCookie = 0;
}

HRESULT TEventConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
  if (!ppEnum) return E_POINTER;
  std::vector<CONNECTDATA> connections;
  // Without a sink the enumerator is simply empty: its first Next(1) returns S_FALSE.
  if (FSink) connections.push_back({FSink.Get(), FCookie});
  *ppEnum = new (std::nothrow) TConnectionsEnum(std::move(connections));
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

HRESULT TActiveXComponent::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = new (std::nothrow) TConnectionPointsEnum({FEvents});
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

HRESULT TActiveXComponent::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  if (!ppCP) return E_POINTER;
  *ppCP = nullptr;
  // Only the class's event interface matches. TOleControl::Complete also asks for
  // IID_IPropertyNotifySink and does without that point when it is refused.
  if (!IsEqualIID(riid, *FClass.EventsId)) return CONNECT_E_NOCONNECTION;
  *ppCP = FEvents;
  FEvents->AddRef();
  return S_OK;
}

} // namespace tavrel
