// The parameter page through IPropertyPage, as a property frame drives it: site, objects, activate,
// the user's edit, apply. (Wine's own frame never calls Apply, so the frame is played here.)
#include "control_host.h"

#include <string>
#include <vector>

#include "control/emi_client_x_property_page.h"
#include "control/type_library.h"

namespace tavrel::test {
namespace {

// Records the page's status changes; everything else a frame offers is declined.
class TPageSite final : public IPropertyPageSite {
public:
  // Flags in the order the page reported them, so a test can check both their values and how many
  // notifications were sent.
  std::vector<DWORD> Changes;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IPropertyPageSite)) return E_NOINTERFACE;
    *ppv = static_cast<IPropertyPageSite*>(this);
    AddRef();
    return S_OK;
  }
  // The count starts at one and nothing is deleted at zero, because the site is a member of the
  // fixture and lives as long as it does.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++FCount; }
  ULONG STDMETHODCALLTYPE Release() override { return --FCount; }
  HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) override {
    Changes.push_back(flags);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* locale) override {
    *locale = LOCALE_USER_DEFAULT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** container) override {
    *container = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
  ULONG FCount = 1;
};

// Adds a page with its site and a never shown parent window to the control fixture. Opening the
// page is left to each test, since some fill the list first and one expects activation to fail.
class PropertyPage : public ControlTest {
protected:
  // The control hands out its list as the string-list library's interface, which the system's
  // automation describes only when that library is registered, as a registered Tavrel does.
  static void SetUpTestSuite() {
    TComPtr<ITypeLib> lib = LoadModuleTypeLib(StdVclTypeLibResource);
    const std::wstring path = TypeLibResourcePath(StdVclTypeLibResource);
    ASSERT_EQ(RegisterTypeLib(lib.Get(), const_cast<LPOLESTR>(path.c_str()), nullptr), S_OK);
  }
  // Unregistering needs the library's identity, which is read back from its attributes. They are
  // released last because UnRegisterTypeLib takes its arguments from them.
  static void TearDownTestSuite() {
    TComPtr<ITypeLib> lib = LoadModuleTypeLib(StdVclTypeLibResource);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
    lib->ReleaseTLibAttr(attr);
  }

  // The base class goes first: it initializes OLE, which the control and the page need. The page
  // gets its site before any objects or activation, as a frame would do it.
  void SetUp() override {
    ControlTest::SetUp();
    CreateControl();
    HRESULT hr = TEMIClientXPropertyPage::CreateInstance(IID_IPropertyPage, Page.PutVoid());
    ASSERT_EQ(hr, S_OK) << HexOf(hr);
    ASSERT_EQ(Page->SetPageSite(&PageSite), S_OK);
    Frame = CreateWindowExW(0, L"STATIC", L"frame", WS_OVERLAPPEDWINDOW, 0, 0, 600, 400, nullptr, nullptr, nullptr,
                            nullptr);
    ASSERT_NE(Frame, nullptr);
  }
  // The page goes before the frame window that is its parent, and before the base class closes the
  // control and uninitializes OLE. The null checks cover a SetUp that stopped early; a test may
  // already have deactivated the page, so that result is ignored.
  void TearDown() override {
    if (Page) {
      Page->Deactivate();
      Page->SetObjects(0, nullptr);
      Page->SetPageSite(nullptr);
      Page.Reset();
    }
    if (Frame) DestroyWindow(Frame);
    ControlTest::TearDown();
  }

  // Changes the list through the control's own IStrings, past the page, so an open page's edit
  // does not show these lines.
  void SetLines(const std::vector<std::string>& lines) {
    TComPtr<IStrings> params;
    ASSERT_EQ(Control->get_Params(params.Put()), S_OK);
    ASSERT_EQ(params->Clear(), S_OK);
    for (const std::string& line : lines) {
      VARIANT item;
      item.vt = VT_BSTR;
      // Detach hands the string to the VARIANT, and VariantClear below frees it after Add.
      item.bstrVal = AnsiToBStr(line).Detach();
      EXPECT_EQ(params->Add(item, nullptr), S_OK);
      VariantClear(&item);
    }
  }
  // Reads the list afresh from the control at each call, so it shows what has really been applied
  // and not what the edit holds.
  std::vector<std::string> Lines() {
    TComPtr<IStrings> params;
    EXPECT_EQ(Control->get_Params(params.Put()), S_OK);
    LONG count = 0;
    params->get_Count(&count);
    std::vector<std::string> lines;
    for (LONG i = 0; i < count; ++i) {
      VARIANT item;
      EXPECT_EQ(params->get_Item(i, &item), S_OK);
      lines.push_back(Narrow(item.bstrVal));
      VariantClear(&item);
    }
    return lines;
  }

  // Hands the page the control and shows it in the frame, as OleCreatePropertyFrame does.
  void Open() {
    IUnknown* objects[] = {Control.Get()};
    ASSERT_EQ(Page->SetObjects(1, objects), S_OK);
    RECT rect = {0, 0, 300, 240};
    HRESULT hr = Page->Activate(Frame, &rect, TRUE);
    ASSERT_EQ(hr, S_OK) << HexOf(hr);
    ASSERT_EQ(Page->Show(SW_SHOW), S_OK);
  }
  // Finds the page by its place in the window tree. A null result means the frame has no child,
  // which the tests use to show that the page's window is gone.
  HWND PageWindow() const { return GetWindow(Frame, GW_CHILD); }
  // Relies on the edit being the first child of the page's window.
  HWND Edit() const { return GetWindow(PageWindow(), GW_CHILD); }
  std::wstring EditText() const {
    // Holds 1023 characters and the terminator; longer text would be cut.
    wchar_t text[1024] = {};
    GetWindowTextW(Edit(), text, 1024);
    return text;
  }
  // What a user's typing or pasting does: the selection (here all of it) is replaced and the edit
  // notifies the page. (Setting a multi-line edit's whole text sends no change notification.)
  void Type(const wchar_t* text) {
    // The range 0 to -1 selects the whole text, so the replacement below leaves nothing of the old
    // content.
    SendMessageW(Edit(), EM_SETSEL, 0, -1);
    SendMessageW(Edit(), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text));
  }

  TPageSite PageSite;
  TComPtr<IPropertyPage> Page;
  HWND Frame = nullptr;
};

// The empty line and the line without an equals sign must pass both ways untouched, since the page
// edits plain lines and not name and value pairs.
TEST_F(PropertyPage, ShowsTheListLineByLineAndAppliesEditsToTheControlAtOnce) {
  SetLines({"IP=127.0.0.1", "PORT=3700", "", "NO EQUALS SIGN"});
  Open();
  EXPECT_EQ(EditText(), L"IP=127.0.0.1\r\nPORT=3700\r\n\r\nNO EQUALS SIGN");
  EXPECT_EQ(Page->IsPageDirty(), S_FALSE);
  EXPECT_TRUE(PageSite.Changes.empty()) << "filling the page is no edit";

  Type(L"IP=10.0.0.1\r\n\r\nUSER=4477\r\njunk\r\n");
  EXPECT_EQ(Page->IsPageDirty(), S_OK);
  // One replacement of the text gives exactly one notification.
  EXPECT_EQ(PageSite.Changes, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});
  EXPECT_EQ(Lines(), (std::vector<std::string>{"IP=127.0.0.1", "PORT=3700", "", "NO EQUALS SIGN"}))
      << "nothing reaches the control before Apply";

  ASSERT_EQ(Page->Apply(), S_OK);
  // The break after "junk" ends that line and does not start a fifth, while the empty line in the
  // middle is kept.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"IP=10.0.0.1", "", "USER=4477", "junk"}));
  EXPECT_EQ(Page->IsPageDirty(), S_FALSE);
  TBStr user;
  // The lower-case name finds "USER=4477", so the applied lines serve parameter lookups at once,
  // with no reactivation.
  ASSERT_EQ(Control->GetParam(WideToBStr(L"user").Get(), user.Put()), S_OK);
  EXPECT_EQ(Narrow(user.Get()), "4477");
}

TEST_F(PropertyPage, AnAppliedPageMarksTheControlDirty) {
  SetLines({"IP=127.0.0.1"});
  auto persist = Control.Query<IPersistStreamInit>();
  ASSERT_TRUE(persist);
  TComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()), S_OK);
  // Saving with TRUE clears the dirty flag, which gives a known starting point whatever SetLines
  // did to it. Without this the final check could pass without Apply having any effect.
  ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
  ASSERT_EQ(persist->IsDirty(), S_FALSE);
  Open();
  Type(L"IP=10.0.0.1\r\n");
  EXPECT_EQ(persist->IsDirty(), S_FALSE) << "an edit not yet applied changes nothing";
  ASSERT_EQ(Page->Apply(), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_OK);
}

// The edit is filled at activation, so lines set afterwards do not appear in it. Apply then writes
// the empty edit over them although the user changed nothing: it does not depend on the page being
// dirty.
TEST_F(PropertyPage, EmptyListShowsAnEmptyEditAndAnEmptyEditEmptiesTheList) {
  Open();
  EXPECT_EQ(EditText(), L"");
  SetLines({"IP=127.0.0.1"});
  ASSERT_EQ(Page->Apply(), S_OK);
  EXPECT_TRUE(Lines().empty());
}

// The line has 409 characters and the page is 300 pixels wide, so it is wrapped on screen. Apply
// without an edit still sends the text through the window, and the wrapping must not come back as
// line breaks.
TEST_F(PropertyPage, LongLinesStayWholeThoughTheEditWrapsThem) {
  const std::string longValue = "SMT_TEXT=" + std::string(400, 'x');
  SetLines({longValue, "B=2"});
  Open();
  ASSERT_EQ(Page->Apply(), S_OK);
  EXPECT_EQ(Lines(), (std::vector<std::string>{longValue, "B=2"}));
}

TEST_F(PropertyPage, TitleSizeAndAStretchingEdit) {
  PROPPAGEINFO info = {};
  ASSERT_EQ(Page->GetPageInfo(&info), S_OK);
  EXPECT_STREQ(info.pszTitle, L"Params");
  EXPECT_GT(info.size.cx, 0);
  EXPECT_GT(info.size.cy, 0);
  // The page allocated the title for its caller, who has to free it with the COM task allocator.
  CoTaskMemFree(info.pszTitle);

  Open();
  RECT bigger = {5, 5, 505, 405};
  // The rectangle is in the frame's coordinates: 505 - 5 makes the page 500 wide, which is what
  // its client area must then report.
  ASSERT_EQ(Page->Move(&bigger), S_OK);
  RECT page, edit;
  GetClientRect(PageWindow(), &page);
  GetWindowRect(Edit(), &edit);
  // GetWindowRect answers in screen coordinates. Mapping the rectangle as two points into the
  // page's client area makes it comparable with the page's own size.
  MapWindowPoints(nullptr, PageWindow(), reinterpret_cast<POINT*>(&edit), 2);
  EXPECT_EQ(page.right, 500);
  EXPECT_GT(edit.left, 0);
  EXPECT_EQ(edit.top, edit.left);
  EXPECT_EQ(page.right - edit.right, edit.left) << "the edit keeps its margin on every side";
  EXPECT_EQ(page.bottom - edit.bottom, edit.top);

  ASSERT_EQ(Page->Deactivate(), S_OK);
  EXPECT_EQ(PageWindow(), nullptr);
}

// SetObjects accepts the item, which has no parameter list; the failed lookup surfaces in Activate
// as an unknown name. No half-built window may stay behind in the frame.
TEST_F(PropertyPage, AnObjectWithoutTheListFailsActivationAndLeavesNoWindow) {
  TComPtr<IDispatch> item;
  ASSERT_EQ(FindClass(CLSID_EMIRetrieveDeliveryItem)->Create(IID_IDispatch, item.PutVoid()), S_OK);
  IUnknown* objects[] = {item.Get()};
  ASSERT_EQ(Page->SetObjects(1, objects), S_OK);
  RECT rect = {0, 0, 300, 240};
  EXPECT_EQ(Page->Activate(Frame, &rect, TRUE), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(PageWindow(), nullptr);
}

// CR LF counts as one break, a lone CR or LF as one each. A break ends a line, so "A=1" with one
// break is one line and with two is a line and an empty one. LF followed by CR is two breaks,
// which puts an empty line between "A" and "B".
TEST(TextLines, BreaksLikeAListReadingText) {
  const struct {
    const wchar_t* Text;
    std::vector<std::wstring> Lines;
  } cases[] = {
      {L"", {}},
      {L"A=1", {L"A=1"}},
      {L"A=1\r\n", {L"A=1"}},
      {L"A=1\r\n\r\n", {L"A=1", L""}},
      {L"\r\n", {L""}},
      {L"A\nB\rC\r\nD", {L"A", L"B", L"C", L"D"}},
      {L"A\n\rB", {L"A", L"", L"B"}},
  };
  // The printed length identifies the failing case, since the texts all differ in length: 0, 3, 5,
  // 7, 2, 8 and 4.
  for (const auto& c : cases) EXPECT_EQ(TextLines(c.Text), c.Lines) << std::wstring(c.Text).size();
}

} // namespace
} // namespace tavrel::test
