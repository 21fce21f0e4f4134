#include "hosting/server/activex_component.h"

#include "hosting/server/connection_point.h"
#include "hosting/server/teardown_window.h"

namespace tavrel {

namespace {
std::atomic<long> gOrphans{0};  // controls left behind; any thread
} // namespace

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
  // runs until its last control is gone.
  if (!PostTeardown(FTeardownWindow, &Teardown, this)) LeaveBehind();
}

void TActiveXComponent::LeaveBehind() {
  // The control's single-threaded apartment ended without pumping: its window and timer went with
  // the thread, and the engine's hand-off would wait for that thread for ever, so nothing can run the
  // destructor safely on any other thread. The control stays (and keeps the library loaded, as code
  // of its engine may still run), but the host's objects go back to it: its event sink and client
  // site would otherwise live as long as the process. Nothing else touches these fields now: the
  // host's references are gone and no callback holds the control (that is how this was reached).
  FEvents->Disconnect();
  FClientSite.Reset();
  FInPlaceSite.Reset();
  FAdviseHolder.Reset();
  FViewSink.Reset();
  // Once per process, in the debugger's output: a host that does this does it for every control.
  if (gOrphans++ == 0)
    OutputDebugStringW(L"Tavrel: a control's last reference went after its thread had stopped running its message "
                       L"loop; such controls cannot be destroyed and are left as they are\n");
}

long OrphanedControls() { return gOrphans.load(); }

void TActiveXComponent::Teardown(void* control) { delete static_cast<TActiveXComponent*>(control); }

} // namespace tavrel
