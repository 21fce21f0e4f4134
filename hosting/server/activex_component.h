// TActiveXComponent: the base of a non-visual component served as an in-process ActiveX control.
//
// It implements what containers need of a control, one group of interfaces per source file:
//   ole_object.cpp          IOleObject (client site, verbs, extent, misc status, advise holder)
//   ambient_properties.cpp  IOleControl (ambient user mode, FreezeEvents hook)
//   in_place.cpp            IOleInPlaceObject, IOleInPlaceActiveObject
//   view_object.cpp         IViewObject2
//   persist.cpp             IPersistStreamInit (base state first, then the derived class's state) and
//                           IPersistStorage (the same bytes in the storage's "CONTENTS" stream)
//   connection_point.cpp    IConnectionPointContainer and its single-sink connection point
//   class_info.cpp          IProvideClassInfo2, ISpecifyPropertyPages
//   activex_component.cpp   identity, reference count, Initialize, the design window
// IDispatch and the control's own dual interface come from TComponentControl<> (component_control.h).
//
// Every control pairs with a TActiveXComponentControl window (activex_component_control.h): hidden
// and parked while the container runs, shown as a 26 x 26 icon while it designs. The wrapped
// component is owned by that window.
//
// Thread contract: all members run on the thread of the apartment that created the control (its
// user-interface thread), except AddRef/Release (any thread) and the sink pointer, which derived
// classes read on the thread that fires an event (see EventSink()).
//
// Lifetime: the control is destroyed on its own thread, never beneath code that is still using it.
// Code that runs outside the control's members (the wrapped component's events, its timer ticks)
// reaches it through a TCallbackGate, which holds a reference while it runs; members that run the
// component hold one with TMemberHold. A last reference given up inside such code, or on another
// thread, queues the destruction on the control's thread (its teardown window), where it runs the
// next time that thread pumps its messages. A control whose thread has ended without pumping cannot
// be destroyed at all: it lets go of the host's objects and is left (LeaveBehind), said once per
// process.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "hosting/com/com_handles.h"
#include "hosting/server/activex_component_control.h"
#include "hosting/server/apartment_thread.h"
#include "platform/component.h"

namespace tavrel {

// What a control class tells the framework about itself.
struct TControlClass {
  const CLSID* ClassId;
  const IID* EventsId;       // its outgoing dispinterface
  DWORD MiscStatus;          // OLEMISC flags as registered
  ITypeInfo* ClassTypeInfo;  // the coclass, for IProvideClassInfo
};

class TEventConnectionPoint;

class TActiveXComponent : public IOleObject,
                          public IOleControl,
                          public IOleInPlaceObject,
                          public IOleInPlaceActiveObject,
                          public IViewObject2,
                          public IPersistStreamInit,
                          public IPersistStorage,
                          public IConnectionPointContainer,
                          public IProvideClassInfo2,
                          public ISpecifyPropertyPages {
public:
  TActiveXComponent(const TActiveXComponent&) = delete;
  TActiveXComponent& operator=(const TActiveXComponent&) = delete;

  // Runs once, right after construction (the factory's job): FUserMode := true, the window control
  // is made and parked, InitializeControl runs, then UpdateDesignWindow.
  void Initialize();

  // IUnknown, shared by every interface of the object. The count returned is the COM references'
  // (what hosts hold); holds of code running beneath the control are counted apart.
  HRESULT InternalQueryInterface(REFIID riid, void** ppv);
  ULONG InternalAddRef() { return References(FCounts += 1); }
  // The last reference destroys the control at once on its own thread when nothing runs beneath it,
  // and queues that on any other.
  ULONG InternalRelease();
  // A hold for code running beneath the control, unless the host has let go of it (its references
  // reached zero; nothing is to reach the host any more). Any thread.
  bool TryAddRef();
  // Gives up a hold taken with TryAddRef (TCallbackGate). The last one never destroys the control
  // there: that is queued on the control's thread. Any thread.
  void ReleaseFromCallback();
  // A hold for one of the control's members (TMemberHold); the last one, with no reference left,
  // destroys the control like InternalRelease. Any thread.
  void AddMemberHold() { FCounts += kHold; }
  void ReleaseMemberHold();
  // True once the host's references are gone (the control may still be finishing a call or an
  // event): from then on no event reaches any sink. Any thread.
  bool HostLetGo() const { return References(FCounts.load()) == 0; }

  // IOleObject
  HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* pClientSite) override;
  HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** ppClientSite) override;
  HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR szContainerApp, LPCOLESTR szContainerObj) override;
  HRESULT STDMETHODCALLTYPE Close(DWORD dwSaveOption) override;
  HRESULT STDMETHODCALLTYPE SetMoniker(DWORD dwWhichMoniker, IMoniker* pmk) override;
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) override;
  HRESULT STDMETHODCALLTYPE InitFromData(IDataObject* pDataObject, BOOL fCreation, DWORD dwReserved) override;
  HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD dwReserved, IDataObject** ppDataObject) override;
  HRESULT STDMETHODCALLTYPE DoVerb(LONG iVerb, LPMSG lpmsg, IOleClientSite* pActiveSite, LONG lindex,
                                   HWND hwndParent, LPCRECT lprcPosRect) override;
  HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) override;
  HRESULT STDMETHODCALLTYPE Update() override;
  HRESULT STDMETHODCALLTYPE IsUpToDate() override;
  HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* pClsid) override;
  HRESULT STDMETHODCALLTYPE GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) override;
  HRESULT STDMETHODCALLTYPE SetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
  HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwConnection) override;
  HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** ppenumAdvise) override;
  HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) override;
  HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE* pLogpal) override;

  // IOleControl
  HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* pCI) override;
  HRESULT STDMETHODCALLTYPE OnMnemonic(MSG* pMsg) override;
  HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID dispID) override;
  HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL bFreeze) override;

  // IOleWindow, IOleInPlaceObject, IOleInPlaceActiveObject
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* phwnd) override;
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL fEnterMode) override;
  HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override;
  HRESULT STDMETHODCALLTYPE UIDeactivate() override;
  HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) override;
  HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override;
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG lpmsg) override;
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL fActivate) override;
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL fActivate) override;
  HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT prcBorder, IOleInPlaceUIWindow* pUIWindow, BOOL fFrameWindow) override;
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL fEnable) override;

  // IViewObject2
  HRESULT STDMETHODCALLTYPE Draw(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd, HDC hdcTargetDev,
                                 HDC hdcDraw, LPCRECTL lprcBounds, LPCRECTL lprcWBounds,
                                 BOOL(STDMETHODCALLTYPE* pfnContinue)(ULONG_PTR), ULONG_PTR dwContinue) override;
  HRESULT STDMETHODCALLTYPE GetColorSet(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DVTARGETDEVICE* ptd,
                                        HDC hicTargetDev, LOGPALETTE** ppColorSet) override;
  HRESULT STDMETHODCALLTYPE Freeze(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DWORD* pdwFreeze) override;
  HRESULT STDMETHODCALLTYPE Unfreeze(DWORD dwFreeze) override;
  HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) override;
  HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) override;
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD dwDrawAspect, LONG lindex, DVTARGETDEVICE* ptd, LPSIZEL lpsizel) override;

  // IPersist, IPersistStreamInit
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;
  HRESULT STDMETHODCALLTYPE IsDirty() override;
  HRESULT STDMETHODCALLTYPE Load(LPSTREAM pStm) override;
  HRESULT STDMETHODCALLTYPE Save(LPSTREAM pStm, BOOL fClearDirty) override;
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* pCbSize) override;
  HRESULT STDMETHODCALLTYPE InitNew() override;

  // IPersistStorage (OleCreate, OleSave and OleLoad go through it)
  HRESULT STDMETHODCALLTYPE InitNew(IStorage* pStg) override;
  HRESULT STDMETHODCALLTYPE Load(IStorage* pStg) override;
  HRESULT STDMETHODCALLTYPE Save(IStorage* pStgSave, BOOL fSameAsLoad) override;
  HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage* pStgNew) override;
  HRESULT STDMETHODCALLTYPE HandsOffStorage() override;

  // IConnectionPointContainer
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

  // IProvideClassInfo2
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** ppTI) override;
  HRESULT STDMETHODCALLTYPE GetGUID(DWORD dwGuidKind, GUID* pGUID) override;

  // ISpecifyPropertyPages
  HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pPages) override;

  // The base state a control persists before its own: a signature and the window's extent.
  static constexpr DWORD BaseStateSignature = 0x31584154;  // "TAX1"
  static constexpr ULONG BaseStateSize = 12;

protected:
  explicit TActiveXComponent(const TControlClass& cls);
  virtual ~TActiveXComponent();

  // Descendants call the base first, then create their components with Control() as owner.
  virtual void InitializeControl() {}
  // Shows or hides the window control for FUserMode.
  virtual void UpdateDesignWindow();
  // Each time the container lets events through again.
  virtual void EventsUnfrozen() {}
  // The connected sink changed: its events interface, or null when it disconnected.
  virtual void EventSinkChanged(IDispatch* sink) {}
  // The property pages the control names.
  virtual void DefinePropertyPages(std::vector<CLSID>& pages) {}
  // The control's own state, after the base state. Raise on failure.
  virtual void LoadState(IStream* stream) {}
  virtual void SaveState(IStream* stream) {}

  TActiveXComponentControl* Control() const { return FControl; }
  // True on the thread that created the control (its apartment's).
  bool OnOwnThread() const { return GetCurrentThreadId() == FThreadId; }
  // A control made for a caller in the multithreaded apartment lives on the library's apartment
  // thread (apartment_thread.h); a member called from any MTA thread may run there (RunOnOwnThread).
  bool ForwardsFromCaller() const { return FOnApartment && !OnOwnThread() && CallerInMultithreadedApartment(); }
  // Runs fn on the control's thread and waits; its exception is raised here.
  void RunOnOwnThread(const std::function<void()>& fn) const { RunOnApartment(fn); }
  IOleClientSite* ClientSite() const { return FClientSite.Get(); }
  bool UserMode() const { return FUserMode != VARIANT_FALSE; }
  bool EventsFrozen() const { return FFreezeCount > 0; }
  void SetDirty() { FDirty = true; }

private:
  friend class TEventConnectionPoint;
  void SinkChanged(IDispatch* sink) { EventSinkChanged(sink); }
  HRESULT InPlaceActivate(LONG verb);
  void ShowPropertyPages(HWND parent);
  SIZEL ExtentHimetric() const;
  void ScheduleTeardown();
  void DestroyOrScheduleTeardown();
  // The last reference went after the control's thread stopped pumping: gives the host back its
  // objects and counts the control as left behind (OrphanedControls).
  void LeaveBehind();
  static void Teardown(void* control);

  static constexpr std::uint64_t kHold = std::uint64_t{1} << 32;
  static ULONG References(std::uint64_t counts) { return static_cast<ULONG>(counts & 0xFFFFFFFFu); }
  // Low 32 bits: COM references (the creator's first); high 32 bits: holds of code running beneath
  // the control. One atomic, so that "both zero" is seen by exactly one thread. Any thread.
  std::atomic<std::uint64_t> FCounts{1};
  const DWORD FThreadId;            // the creating thread; set once
  const bool FOnApartment;          // made on the library's apartment thread; set once
  HWND FTeardownWindow = nullptr;   // that thread's teardown window (a use of it), set by Initialize
  const TControlClass FClass;
  VARIANT_BOOL FUserMode = VARIANT_TRUE;  // the container's ambient user mode as last read
  TActiveXComponentControl* FControl = nullptr;  // freed with the control (TComponent::Free)
  TComPtr<IOleClientSite> FClientSite;
  TComPtr<IOleAdviseHolder> FAdviseHolder;
  TComPtr<IOleInPlaceSite> FInPlaceSite;  // set while in-place active
  bool FUIActive = false;
  TComPtr<IAdviseSink> FViewSink;
  DWORD FViewAspects = 0, FViewAdvf = 0;
  LONG FFreezeCount = 0;
  bool FDirty = false;
  TEventConnectionPoint* FEvents = nullptr;  // owned; shares this object's reference count
};

// How many controls this process has had to leave behind: their last reference went after their
// thread had stopped running its message loop, so nothing could destroy them (ScheduleTeardown).
long OrphanedControls();

// A reference on the control for the length of one of its members that runs the wrapped component:
// a host that lets go of the control inside an event fired during the call cannot destroy it under
// the call. When the member returns, the last reference destroys the control.
class TMemberHold {
public:
  explicit TMemberHold(TActiveXComponent* control) : FControl(control) { FControl->AddMemberHold(); }
  TMemberHold(const TMemberHold&) = delete;
  TMemberHold& operator=(const TMemberHold&) = delete;
  ~TMemberHold() { FControl->ReleaseMemberHold(); }

private:
  TActiveXComponent* FControl;
};

} // namespace tavrel
