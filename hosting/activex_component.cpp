#include "hosting/activex_component.h"

#include "hosting/connection_point.h"
#include "hosting/teardown_window.h"

namespace tavrel {

TActiveXComponent::TActiveXComponent(const TControlClass& cls)
    : FThreadId(GetCurrentThreadId()), FOnApartment(OnApartmentThread()), FClass(cls),
      FEvents(new TEventConnectionPoint(*this, *cls.EventsId)) {
  if (FClass.ClassTypeInfo) FClass.ClassTypeInfo->AddRef();
  if (FOnApartment) EnterApartment();
}

TActiveXComponent::~TActiveXComponent() {
  delete FEvents;
  // Frees the wrapped component with the window, which owns it.
  TComponent::Free(FControl);
  if (FClass.ClassTypeInfo) FClass.ClassTypeInfo->Release();
  if (FTeardownWindow && OnOwnThread()) ReleaseTeardownWindow();
  if (FOnApartment) LeaveApartment();
}

void TActiveXComponent::Initialize() {
  FTeardownWindow = AcquireTeardownWindow();
  FUserMode = VARIANT_TRUE;
  FControl = new TActiveXComponentControl(nullptr);
  InitializeControl();
  UpdateDesignWindow();
}

void TActiveXComponent::UpdateDesignWindow() {
  if (FControl) FControl->ApplyUserMode(UserMode());
}

HRESULT TActiveXComponent::InternalQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (IsEqualIID(riid, IID_IUnknown))
    *ppv = static_cast<IOleObject*>(this);
  else if (IsEqualIID(riid, IID_IOleObject))
    *ppv = static_cast<IOleObject*>(this);
  else if (IsEqualIID(riid, IID_IOleControl))
    *ppv = static_cast<IOleControl*>(this);
  else if (IsEqualIID(riid, IID_IOleWindow) || IsEqualIID(riid, IID_IOleInPlaceObject))
    *ppv = static_cast<IOleInPlaceObject*>(this);
  else if (IsEqualIID(riid, IID_IOleInPlaceActiveObject))
    *ppv = static_cast<IOleInPlaceActiveObject*>(this);
  else if (IsEqualIID(riid, IID_IViewObject) || IsEqualIID(riid, IID_IViewObject2))
    *ppv = static_cast<IViewObject2*>(this);
  else if (IsEqualIID(riid, IID_IPersist) || IsEqualIID(riid, IID_IPersistStreamInit))
    *ppv = static_cast<IPersistStreamInit*>(this);
  else if (IsEqualIID(riid, IID_IPersistStorage))
    *ppv = static_cast<IPersistStorage*>(this);
  else if (IsEqualIID(riid, IID_IConnectionPointContainer))
    *ppv = static_cast<IConnectionPointContainer*>(this);
  else if (IsEqualIID(riid, IID_IProvideClassInfo) || IsEqualIID(riid, IID_IProvideClassInfo2))
    *ppv = static_cast<IProvideClassInfo2*>(this);
  else if (IsEqualIID(riid, IID_ISpecifyPropertyPages))
    *ppv = static_cast<ISpecifyPropertyPages*>(this);
  if (!*ppv) return E_NOINTERFACE;
  InternalAddRef();
  return S_OK;
}

ULONG TActiveXComponent::InternalRelease() {
  const std::uint64_t n = FCounts -= 1;
  if (n == 0) DestroyOrScheduleTeardown();
  return References(n);
}

void TActiveXComponent::ReleaseMemberHold() {
  if ((FCounts -= kHold) == 0) DestroyOrScheduleTeardown();
}

void TActiveXComponent::DestroyOrScheduleTeardown() {
  if (OnOwnThread())
    delete this;
  else
    ScheduleTeardown();
}

bool TActiveXComponent::TryAddRef() {
  std::uint64_t n = FCounts.load();
  while (References(n) != 0)
    if (FCounts.compare_exchange_weak(n, n + kHold)) return true;
  return false;
}

void TActiveXComponent::ReleaseFromCallback() {
  if ((FCounts -= kHold) == 0) ScheduleTeardown();
}

void TActiveXComponent::ScheduleTeardown() {
  // A control made from the multithreaded apartment lives on the library's apartment thread, which
  // runs until its last control is gone. A single-threaded apartment's thread that ended without
  // pumping leaves nothing that could destroy the control safely (its window and timer belonged to
  // that thread, and the engine's hand-off would wait for it for ever): it is left as it is, and the
  // host is told so in the debugger's output.
  if (!PostTeardown(FTeardownWindow, &Teardown, this))
    OutputDebugStringW(L"Tavrel: a control's last reference went after its thread stopped running its message "
                       L"loop; it cannot be destroyed\n");
}

void TActiveXComponent::Teardown(void* control) { delete static_cast<TActiveXComponent*>(control); }

} // namespace tavrel
