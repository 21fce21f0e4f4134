// The ActiveX framework with a test control: the design window and ambient user mode, the
// FreezeEvents hook, the event source's single sink, persistence order, class information,
// in-place activation and drawing. Fakes fail the test on any call they do not expect.
#include <gtest/gtest.h>

#include <vector>

#include "com_test_support.h"
#include "control/Tavrel_TLB.h"
#include "control/type_library.h"
#include "hosting/com/stream_io.h"
#include "hosting/server/component_control.h"
#include "hosting/server/misc_status.h"
#include "platform/exceptions.h"

namespace tavrel::test {
namespace {

// A component the test control wraps; tells when it is freed.
class TWrapped : public TComponent {
public:
  // The flag is kept by reference and written from the destructor, so the memory behind it must
  // still be there when the owner frees this component.
  TWrapped(TComponent* owner, bool& freed) : TComponent(owner), FFreed(freed) {}
  ~TWrapped() override { FFreed = true; }

private:
  bool& FFreed;
};

// Both statics live until the process ends, which keeps the raw type info pointer in the class
// record valid for every control made from it. The coclass has to be initialised first because the
// record reads it.
const TControlClass& TestClass() {
  static const TComPtr<ITypeInfo> coclass = TypeInfoOfGuid(CLSID_EMIClientX);
  static const TControlClass cls = {&CLSID_EMIClientX, &DIID_IEMIClientXEvents, ComponentControlMiscStatus(0),
                                    coclass.Get()};
  return cls;
}

// Puts the smallest possible descendant on top of the framework: it implements the item interface,
// borrows the class id and event interface of EMIClientX, and records hook calls in public fields
// that the tests read back.
class TTestControl final : public TComponentControl<IEMIRetrieveDeliveryItem> {
public:
  // The last argument is the source name that LateBoundErrorsCarryTheSource expects to find in the
  // EXCEPINFO.
  TTestControl()
      : TComponentControl(TestClass(), IID_IEMIRetrieveDeliveryItem,
                          InterfaceTypeInfo(IID_IEMIRetrieveDeliveryItem).Get(), L"Tavrel.TestControl") {}

  using TActiveXComponent::Control;
  using TActiveXComponent::UserMode;

  // Owned by the component that Control() returns, so the tests must not delete it.
  TWrapped* Wrapped = nullptr;
  bool WrappedFreed = false;
  int DesignUpdates = 0, Unfrozen = 0, LoadCalls = 0;
  // Sinks in the order they were reported, with nullptr for a disconnect. The pointers hold no
  // reference and serve only for comparing addresses.
  std::vector<IDispatch*> Sinks;
  std::string Loaded;

  HRESULT STDMETHODCALLTYPE get_TargetNumber(BSTR* v) override { *v = SysAllocString(L"t"); return S_OK; }
  HRESULT STDMETHODCALLTYPE get_SourceNumber(BSTR* v) override { *v = nullptr; return S_OK; }
  // The out parameter is cleared before the throw, so a caller gets a null string together with
  // the error. Guard has to turn the exception into a failure code, because no C++ exception may
  // cross a COM call.
  HRESULT STDMETHODCALLTYPE get_Msg(BSTR* v) override {
    *v = nullptr;
    return Guard([]() -> HRESULT { throw Exception("test failure"); });
  }
  HRESULT STDMETHODCALLTYPE get_SCTS(DATE* v) override { *v = 0; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Bin(VARIANT_BOOL* v) override { *v = 0; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_PID(unsigned char* v) override { *v = 0; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_MCLs(unsigned char* v) override { *v = 0; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_RPI(unsigned char* v) override { *v = 0; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_VP(DATE* v) override { *v = 0; return S_OK; }

protected:
  // The base goes first, and then Control() becomes the owner of the wrapped component. That
  // ownership lets Designing() check that the design state reaches owned components, and frees the
  // component along with the control.
  void InitializeControl() override {
    TComponentControl::InitializeControl();
    Wrapped = new TWrapped(Control(), WrappedFreed);
  }
  // Counts the call and still lets the base do the real work. Creation accounts for one call, so
  // tests of an unchanged mode expect the count to stay at 1.
  void UpdateDesignWindow() override {
    ++DesignUpdates;
    TComponentControl::UpdateDesignWindow();
  }
  void EventsUnfrozen() override { ++Unfrozen; }
  void EventSinkChanged(IDispatch* sink) override { Sinks.push_back(sink); }
  // The class id is just a recognisable value here; DescribesItsClass expects it back as the only
  // page.
  void DefinePropertyPages(std::vector<CLSID>& pages) override { pages.push_back(CLSID_EMIRetrieveDeliveryItem); }
  // Writes exactly 3 bytes, which PersistsBaseStateFirst adds to the base state size to get the
  // expected stream length.
  void SaveState(IStream* stream) override { StreamWrite(stream, "XYZ", 3); }
  // Asks for up to 16 bytes although only 3 were saved, and keeps as many as StreamRead reports.
  // Anything the base left unread or read too far would therefore show up in Loaded as a text
  // other than "XYZ".
  void LoadState(IStream* stream) override {
    ++LoadCalls;
    char rest[16];
    Loaded.assign(rest, StreamRead(stream, rest, sizeof rest));
  }
};

// Reference counting and QueryInterface for the fakes; Find names the interfaces a fake has.
class TFake {
public:
  virtual ~TFake() = default;
  // Starts at 1 for the test that owns the fake. Release only counts down and never deletes, so
  // fakes can live on the stack, and a count back at 1 proves that the control returned every
  // reference it took.
  ULONG Count = 1;

protected:
  // Returns the pointer already cast to the base that belongs to the interface, or nullptr if the
  // fake lacks it. It takes no reference; QI does that.
  virtual void* Find(REFIID riid) = 0;
  // A miss leaves nullptr in the out parameter and the count untouched, as COM requires.
  HRESULT QI(REFIID riid, void** ppv) {
    *ppv = Find(riid);
    if (!*ppv) return E_NOINTERFACE;
    ++Count;
    return S_OK;
  }
};

// A macro because TFake itself does not derive from IUnknown. Expanded in the final class, one set
// of overrides serves the IUnknown of every interface that the fake inherits.
#define TAVREL_FAKE_UNKNOWN                                                                         \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override { return QI(riid, ppv); } \
  ULONG STDMETHODCALLTYPE AddRef() override { return ++Count; }                                   \
  ULONG STDMETHODCALLTYPE Release() override { return --Count; }

// Expands to a whole function body, so it follows the signature without a semicolon. ADD_FAILURE
// does not stop the test: the control receives E_NOTIMPL and runs on, while the test is already
// marked as failed.
#define TAVREL_UNEXPECTED(call) \
  {                             \
    ADD_FAILURE() << call;      \
    return E_NOTIMPL;           \
  }

// A client site whose ambient properties answer the user mode, optionally an in-place site.
class TFakeSite final : public TFake, public IOleClientSite, public IDispatch, public IOleInPlaceSite {
public:
  TAVREL_FAKE_UNKNOWN
  bool HasAmbient = true, AmbientFails = false, InPlace = false;
  // Only the answer to a later read. Changing it does not tell the control anything; the test must
  // also call OnAmbientPropertyChange.
  VARIANT_BOOL AmbientUserMode = VARIANT_TRUE;
  int AmbientReads = 0, Activations = 0, Deactivations = 0;
  HWND Window = nullptr;
  // Offers 100 by 100 pixels at (40, 30). The in-place test expects the control to take the
  // position but keep its own width of 26.
  RECT Position = {40, 30, 140, 130};

  HRESULT STDMETHODCALLTYPE SaveObject() override TAVREL_UNEXPECTED("SaveObject")
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override TAVREL_UNEXPECTED("GetMoniker")
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer**) override TAVREL_UNEXPECTED("GetContainer")
  HRESULT STDMETHODCALLTYPE ShowObject() override TAVREL_UNEXPECTED("ShowObject")
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override TAVREL_UNEXPECTED("OnShowWindow")
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override TAVREL_UNEXPECTED("RequestNewObjectLayout")

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override TAVREL_UNEXPECTED("GetTypeInfoCount")
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override TAVREL_UNEXPECTED("GetTypeInfo")
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
      TAVREL_UNEXPECTED("GetIDsOfNames")
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    // Counted before the failure branch, so a refused read is seen as well.
    ++AmbientReads;
    EXPECT_EQ(id, DISPID_AMBIENT_USERMODE);
    EXPECT_EQ(flags, DISPATCH_PROPERTYGET);
    EXPECT_EQ(params->cArgs, 0u);
    // Answers like a container that has ambient properties but not this one.
    if (AmbientFails) return DISP_E_MEMBERNOTFOUND;
    result->vt = VT_BOOL;
    result->boolVal = AmbientUserMode;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetWindow(HWND* phwnd) override {
    *phwnd = Window;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override TAVREL_UNEXPECTED("ContextSensitiveHelp")
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override {
    ++Activations;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override TAVREL_UNEXPECTED("OnUIActivate")
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT pos,
                                             LPRECT clip, LPOLEINPLACEFRAMEINFO) override {
    *frame = nullptr;
    *doc = nullptr;
    *pos = Position;
    *clip = Position;
    // Frame and document stay null, so the control gets nothing but rectangles. The clip equals
    // the position, which means that no part of the control is cut off.
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override TAVREL_UNEXPECTED("Scroll")
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override TAVREL_UNEXPECTED("OnUIDeactivate")
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override {
    ++Deactivations;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override TAVREL_UNEXPECTED("DiscardUndoState")
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override TAVREL_UNEXPECTED("DeactivateAndUndo")
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override TAVREL_UNEXPECTED("OnPosRectChange")

protected:
  void* Find(REFIID riid) override {
    // IUnknown is an ambiguous base here, so the cast has to name one path. Using the
    // IOleClientSite path each time gives the site a single COM identity.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite)) return static_cast<IOleClientSite*>(this);
    // Without HasAmbient the site has no IDispatch at all, which is a different case from
    // AmbientFails, where Invoke is reached and refuses.
    if (IsEqualIID(riid, IID_IDispatch) && HasAmbient) return static_cast<IDispatch*>(this);
    // IOleWindow is the base of IOleInPlaceSite, so one pointer answers both.
    if ((IsEqualIID(riid, IID_IOleInPlaceSite) || IsEqualIID(riid, IID_IOleWindow)) && InPlace)
      return static_cast<IOleInPlaceSite*>(this);
    return nullptr;
  }
};

// An event sink: answers the events dispinterface unless told not to.
class TFakeSink final : public TFake, public IDispatch {
public:
  TAVREL_FAKE_UNKNOWN
  bool HasEvents = true;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override TAVREL_UNEXPECTED("GetTypeInfoCount")
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override TAVREL_UNEXPECTED("GetTypeInfo")
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
      TAVREL_UNEXPECTED("GetIDsOfNames")
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
      TAVREL_UNEXPECTED("Invoke")

protected:
  void* Find(REFIID riid) override {
    if (IsEqualIID(riid, IID_IUnknown)) return static_cast<IDispatch*>(this);
    // A dispinterface has the vtable of IDispatch, so that pointer is the right answer for the
    // events id. A query for IID_IDispatch itself gets nothing, hence a source must ask for the
    // events interface.
    if (IsEqualIID(riid, DIID_IEMIClientXEvents) && HasEvents) return static_cast<IDispatch*>(this);
    return nullptr;
  }
};

class Hosting : public ::testing::Test {
protected:
  // OLE calls such as in-place activation need OleInitialize on the thread, which also puts it
  // into a single-threaded apartment. Once per suite is enough.
  static void SetUpTestSuite() { OleInitialize(nullptr); }
  void SetUp() override {
    HRESULT hr = CreateComponentControl<TTestControl>(IID_IOleObject, Object.PutVoid());
    ASSERT_EQ(hr, S_OK) << Hex(hr);
    // The downcast is valid because CreateComponentControl was told to make a TTestControl. The
    // pointer holds no reference and is good only while Object is set.
    Control = static_cast<TTestControl*>(Object.Get());
  }
  void TearDown() override {
    if (Object) Object->SetClientSite(nullptr);
  }

  HWND Window() const { return Control->Control()->Handle(); }
  // True only if the outer component and the one it owns are both in design state. A false result
  // thus means that at least one of them is not.
  bool Designing() const {
    return Control->Control()->InState(csDesigning) && Control->Wrapped->InState(csDesigning);
  }
  // Measures the outer window rectangle, borders included, and not the client area.
  static SIZE WindowSize(HWND hwnd) {
    RECT r;
    GetWindowRect(hwnd, &r);
    return {r.right - r.left, r.bottom - r.top};
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. If the interface
  // is missing the test goes on with a null pointer.
  template <class I>
  TComPtr<I> As() {
    TComPtr<I> p;
    EXPECT_EQ(Object->QueryInterface(__uuidof(I), p.PutVoid()), S_OK);
    return p;
  }

  TComPtr<IOleObject> Object;
  TTestControl* Control = nullptr;
};

TEST_F(Hosting, FreshControlIsHiddenAndParked) {
  EXPECT_TRUE(Control->UserMode());
  EXPECT_FALSE(Control->Control()->Visible());
  EXPECT_FALSE(Designing());
  // The single update comes from creation; later tests count from this 1.
  EXPECT_EQ(Control->DesignUpdates, 1);
  SIZE size = WindowSize(Window());
  EXPECT_EQ(size.cx, 26);
  EXPECT_EQ(size.cy, 26);
  // A control without a container still needs a parent for its window. The parent found here must
  // itself be top-level and hidden, so nothing appears on the screen.
  HWND parking = GetParent(Window());
  ASSERT_NE(parking, nullptr);
  EXPECT_EQ(GetParent(parking), nullptr);
  EXPECT_FALSE(IsWindowVisible(parking));
}

TEST_F(Hosting, FollowsTheAmbientUserMode) {
  TFakeSite site;
  site.AmbientUserMode = VARIANT_FALSE;
  ASSERT_EQ(Object->SetClientSite(&site), S_OK);
  EXPECT_EQ(site.AmbientReads, 0) << "the ambient is read only when the container announces it";
  auto control = As<IOleControl>();

  // Another ambient property must not cause a read of the user mode.
  EXPECT_EQ(control->OnAmbientPropertyChange(DISPID_AMBIENT_BACKCOLOR), S_OK);
  EXPECT_EQ(site.AmbientReads, 0);
  EXPECT_FALSE(Control->Control()->Visible());

  // DISPID_UNKNOWN announces that several or unnamed properties changed, so the control has to
  // read the mode again.
  EXPECT_EQ(control->OnAmbientPropertyChange(DISPID_UNKNOWN), S_OK);
  EXPECT_EQ(site.AmbientReads, 1);
  EXPECT_FALSE(Control->UserMode());
  EXPECT_TRUE(Control->Control()->Visible());
  EXPECT_TRUE(Designing());
  // Asks for 100 by 80, but the window holds on to 26 by 26 even in design mode.
  SetWindowPos(Window(), nullptr, 0, 0, 100, 80, SWP_NOZORDER | SWP_NOMOVE);
  SIZE size = WindowSize(Window());
  EXPECT_EQ(size.cx, 26) << "the window cannot be resized";
  EXPECT_EQ(size.cy, 26);

  site.AmbientUserMode = VARIANT_TRUE;
  EXPECT_EQ(control->OnAmbientPropertyChange(DISPID_AMBIENT_USERMODE), S_OK);
  EXPECT_TRUE(Control->UserMode());
  EXPECT_FALSE(Control->Control()->Visible());
  EXPECT_FALSE(Designing());
}

// Goes through three ways of having no answer: no site, a site without IDispatch, and a site whose
// Invoke fails. Each must return S_OK and keep the mode, since a container need not offer ambient
// properties.
TEST_F(Hosting, NoAmbientLeavesTheModeAlone) {
  auto control = As<IOleControl>();
  EXPECT_EQ(control->OnAmbientPropertyChange(DISPID_UNKNOWN), S_OK) << "no client site";
  TFakeSite noAmbient;
  noAmbient.HasAmbient = false;
  Object->SetClientSite(&noAmbient);
  EXPECT_EQ(control->OnAmbientPropertyChange(DISPID_UNKNOWN), S_OK);
  TFakeSite failing;
  failing.AmbientFails = true;
  Object->SetClientSite(&failing);
  EXPECT_EQ(control->OnAmbientPropertyChange(DISPID_AMBIENT_USERMODE), S_OK);
  EXPECT_EQ(failing.AmbientReads, 1);
  EXPECT_EQ(Control->DesignUpdates, 1) << "no design update without a new mode";
  EXPECT_TRUE(Control->UserMode());
}

TEST_F(Hosting, EveryUnfreezeCallsTheHook) {
  auto control = As<IOleControl>();
  EXPECT_EQ(control->FreezeEvents(FALSE), S_OK);
  EXPECT_EQ(Control->Unfrozen, 1) << "also when events were not frozen";
  EXPECT_EQ(control->FreezeEvents(TRUE), S_OK);
  EXPECT_EQ(Control->Unfrozen, 1);
  EXPECT_EQ(control->FreezeEvents(FALSE), S_OK);
  EXPECT_EQ(Control->Unfrozen, 2);
}

TEST_F(Hosting, EventSourceTakesOneSinkAtATime) {
  auto container = As<IConnectionPointContainer>();
  TComPtr<IConnectionPoint> point;
  // The match is on the exact event interface of the class, so the general IDispatch id finds no
  // connection point.
  EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, point.Put()), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(container->FindConnectionPoint(DIID_IEMIClientXEvents, point.Put()), S_OK);
  IID iid = IID_NULL;
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_TRUE(IsEqualIID(iid, DIID_IEMIClientXEvents));

  TFakeSink first, second, wrong;
  wrong.HasEvents = false;
  // The 77 is a marker: a refused Advise must overwrite it with 0, so that the caller cannot
  // mistake it for a valid cookie.
  DWORD cookie = 0, other = 77;
  EXPECT_EQ(point->Advise(&wrong, &other), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(other, 0u);
  ASSERT_EQ(point->Advise(&first, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  other = 77;
  EXPECT_EQ(point->Advise(&second, &other), CONNECT_E_ADVISELIMIT);
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(point->Unadvise(cookie + 1), CONNECT_E_NOCONNECTION);
  TComPtr<IEnumConnections> connections;
  ASSERT_EQ(point->EnumConnections(connections.Put()), S_OK);
  CONNECTDATA data[2];
  ULONG fetched = 0;
  // Two entries are requested and one exists, so Next returns S_FALSE with a fetched count of 1.
  EXPECT_EQ(connections->Next(2, data, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(data[0].dwCookie, cookie);
  // Next hands the caller a reference of its own. Without this Release the final count of first
  // would be 2.
  data[0].pUnk->Release();
  // Dropped before the counts are checked, so that no reference held by the enumerator can disturb
  // them.
  connections.Reset();
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
  DWORD again = 0;
  ASSERT_EQ(point->Advise(&second, &again), S_OK);
  EXPECT_NE(again, cookie) << "cookies are not reused";
  EXPECT_EQ(point->Unadvise(again), S_OK);
  // The refused attempts leave no trace in this list: only the two accepted sinks and the two
  // disconnects were reported, in that order.
  const std::vector<IDispatch*> expected = {&first, nullptr, &second, nullptr};
  EXPECT_EQ(Control->Sinks, expected);
  EXPECT_EQ(first.Count, 1u);
  EXPECT_EQ(second.Count, 1u);
}

TEST_F(Hosting, PersistsBaseStateFirst) {
  auto persist = As<IPersistStreamInit>();
  TComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()), S_OK);
  ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
  STATSTG stat = {};
  stream->Stat(&stat, STATFLAG_NONAME);
  EXPECT_EQ(stat.cbSize.QuadPart, TActiveXComponent::BaseStateSize + 3);

  // Load reads from the current position, which is at the end after saving, so the stream has to
  // be rewound.
  LARGE_INTEGER zero = {};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(persist->Load(stream.Get()), S_OK);
  EXPECT_EQ(Control->Loaded, "XYZ") << "the descendant reads right after the base state";

  TComPtr<IStream> bad;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, bad.Put()), S_OK);
  // The 19 bytes are the text without its terminating zero.
  StreamWrite(bad.Get(), "not a control state", 19);
  bad->Seek(zero, STREAM_SEEK_SET, nullptr);
  EXPECT_TRUE(FAILED(persist->Load(bad.Get())));
  // The count is still 1 from the good stream: a base state that cannot be read must stop the load
  // before LoadState sees any data.
  EXPECT_EQ(Control->LoadCalls, 1);
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_EMIClientX));
}

TEST_F(Hosting, PersistsIntoAStorage) {
  auto persist = As<IPersistStorage>();
  TComPtr<IStorage> storage;
  // A null name makes a temporary compound file, and STGM_DELETEONRELEASE removes it with the last
  // reference.
  ASSERT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE, 0,
                             storage.Put()),
            S_OK);
  // Follows the order of the storage contract: InitNew, Save, then SaveCompleted, where nullptr
  // means that the same storage stays in use. Load is then expected to work on the same object
  // although InitNew already ran.
  ASSERT_EQ(persist->InitNew(storage.Get()), S_OK);
  ASSERT_EQ(persist->Save(storage.Get(), TRUE), S_OK);
  ASSERT_EQ(persist->SaveCompleted(nullptr), S_OK);
  ASSERT_EQ(persist->Load(storage.Get()), S_OK);
  EXPECT_EQ(Control->Loaded, "XYZ");
}

TEST_F(Hosting, DescribesItsClass) {
  auto info = As<IProvideClassInfo2>();
  GUID events = GUID_NULL;
  EXPECT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events), S_OK);
  EXPECT_TRUE(IsEqualIID(events, DIID_IEMIClientXEvents));
  TComPtr<ITypeInfo> coclass;
  ASSERT_EQ(info->GetClassInfo(coclass.Put()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualCLSID(attr->guid, CLSID_EMIClientX));
  // The attributes belong to the type info and must go back to it, so this comes before coclass is
  // released.
  coclass->ReleaseTypeAttr(attr);

  CAUUID pages = {};
  ASSERT_EQ(As<ISpecifyPropertyPages>()->GetPages(&pages), S_OK);
  ASSERT_EQ(pages.cElems, 1u);
  EXPECT_TRUE(IsEqualCLSID(pages.pElems[0], CLSID_EMIRetrieveDeliveryItem));
  // The callee allocated the array with the COM task allocator, and the caller has to free it.
  CoTaskMemFree(pages.pElems);

  DWORD status = 0;
  EXPECT_EQ(Object->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
  // In decimal this is 206225, the value that the registry test expects under MiscStatus\1. A
  // change to one has to be made in both.
  EXPECT_EQ(status, 0x32591u);
  SIZEL extent = {}, bigger = {5000, 5000};
  ASSERT_EQ(Object->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
  // The size is fixed, so a container's request is refused, and the extent read afterwards must be
  // unchanged.
  EXPECT_EQ(Object->SetExtent(DVASPECT_CONTENT, &bigger), E_FAIL);
  SIZEL after = {};
  Object->GetExtent(DVASPECT_CONTENT, &after);
  EXPECT_EQ(after.cx, extent.cx);
}

TEST_F(Hosting, InPlaceActivationMovesTheWindowIntoTheContainer) {
  // A popup style makes this a top-level window without a border. It is never shown, and
  // activation has to work all the same.
  HWND container = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 300, 300, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(container, nullptr);
  TFakeSite site;
  site.InPlace = true;
  site.Window = container;
  Object->SetClientSite(&site);
  ASSERT_EQ(Object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, container, &site.Position), S_OK);
  EXPECT_EQ(GetParent(Window()), container);
  EXPECT_EQ(site.Activations, 1);
  RECT r;
  GetWindowRect(Window(), &r);
  // Turns the screen rectangle into container coordinates by treating it as two points. After that
  // the left and top edges can be compared directly with site.Position.
  MapWindowPoints(nullptr, container, reinterpret_cast<POINT*>(&r), 2);
  EXPECT_EQ(r.left, 40);
  EXPECT_EQ(r.top, 30);
  EXPECT_EQ(r.right - r.left, 26);

  // Offers 490 by 580 pixels; the call succeeds, yet the width remains 26.
  RECT moved = {10, 20, 500, 600};
  EXPECT_EQ(As<IOleInPlaceObject>()->SetObjectRects(&moved, &moved), S_OK);
  EXPECT_EQ(WindowSize(Window()).cx, 26);
  HWND reported = nullptr;
  EXPECT_EQ(As<IOleInPlaceObject>()->GetWindow(&reported), S_OK);
  EXPECT_EQ(reported, Window());

  EXPECT_EQ(As<IOleInPlaceObject>()->InPlaceDeactivate(), S_OK);
  EXPECT_EQ(site.Deactivations, 1);
  // Parked again (the thread's parking window is remade once no control window used it).
  HWND parkedAgain = GetParent(Window());
  EXPECT_NE(parkedAgain, container);
  EXPECT_EQ(GetParent(parkedAgain), nullptr);
  EXPECT_FALSE(IsWindowVisible(parkedAgain));
  // The control lets go of the site before the container window is destroyed.
  Object->SetClientSite(nullptr);
  DestroyWindow(container);
}

TEST_F(Hosting, DrawsTheBitmapLeavingTheFirstRowAndColumn) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Made from the screen DC on purpose: a new memory DC holds a monochrome bitmap, and a bitmap
  // compatible with that would have no red to compare.
  HBITMAP target = CreateCompatibleBitmap(screen, 26, 26);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, target);
  RECT all = {0, 0, 26, 26};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(dc, &all, red);
  DeleteObject(red);
  RECTL bounds = {0, 0, 26, 26};
  EXPECT_EQ(As<IViewObject2>()->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0),
            S_OK);
  // Red is the background laid down first, so a red pixel was not drawn on. Row 0 stays red at
  // both ends, while (1, 1) and (25, 25) must have been painted.
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 25, 0), RGB(255, 0, 0));
  EXPECT_NE(GetPixel(dc, 1, 1), RGB(255, 0, 0));
  EXPECT_NE(GetPixel(dc, 25, 25), RGB(255, 0, 0));
  // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
  SelectObject(dc, old);
  DeleteObject(target);
  DeleteDC(dc);
}

TEST_F(Hosting, LateBoundErrorsCarryTheSource) {
  auto dispatch = As<IDispatch>();
  // GetIDsOfNames takes a non-const string although the name is only an input, hence the cast.
  LPOLESTR name = const_cast<LPOLESTR>(L"Msg");
  DISPID id = 0;
  ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
  DISPPARAMS none = {};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO excep = {};
  // Msg is the getter that throws. Through Invoke its error arrives as DISP_E_EXCEPTION, with the
  // details in the EXCEPINFO.
  EXPECT_EQ(dispatch->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, &excep, nullptr), DISP_E_EXCEPTION);
  EXPECT_EQ(Narrow(excep.bstrSource), "Tavrel.TestControl");
  EXPECT_EQ(Narrow(excep.bstrDescription), "test failure");
  // The strings in an EXCEPINFO belong to the caller. SysFreeString accepts null, so an unset help
  // file needs no check.
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  VariantClear(&result);
}

TEST_F(Hosting, WrappedComponentDiesWithTheControl) {
  TComPtr<IUnknown> unknown = Object.Query<IUnknown>();
  // COM demands that every query for IUnknown on one object gives the same pointer. The double
  // cast picks the IOleObject path, because the control has several IUnknown bases.
  EXPECT_EQ(unknown.Get(), static_cast<IUnknown*>(static_cast<IOleObject*>(Control))) << "one identity";
  unknown.Reset();
  // Releasing the last reference frees the window and, with it, the wrapped component; observe it
  // through a second control so that no dangling pointer is read.
  TComPtr<IOleObject> other;
  ASSERT_EQ(CreateComponentControl<TTestControl>(IID_IOleObject, other.PutVoid()), S_OK);
  auto* control = static_cast<TTestControl*>(other.Get());
  // A local flag outlives the control, so it can still be read after the last release.
  bool wrappedFreed = false;
  // No delete follows, because the owner passed in takes over the component.
  new TWrapped(control->Control(), wrappedFreed);
  other.Reset();
  EXPECT_TRUE(wrappedFreed);
}

} // namespace
} // namespace tavrel::test
