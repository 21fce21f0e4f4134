/*
 * Runs one property page window for a frame: SetObjects stores the edited objects, Activate
 * creates the window and fills its controls, and Apply writes the controls back into each stored
 * object. SetObjects and Activate may come in either order, since Fill does nothing without
 * objects and SetObjects refills a page that is already active. FOleObject is set only for the
 * length of a fill or an apply. The window procedure finds its page through GWLP_USERDATA, which
 * is set at WM_NCCREATE and cleared before the window is destroyed.
 */
#include "hosting/server/property_page.h"

#include <cstring>
#include <cwchar>

#include "hosting/com/com_error.h"
#include "hosting/com/ole_error.h"
#include "hosting/server/activex_component_control.h"

namespace tavrel {

namespace {

const wchar_t kClassName[] = L"TavrelPropertyPage";

void RaiseLastWin32Error() {
  const DWORD error = GetLastError();
  // HRESULT_FROM_WIN32(0) is S_OK, so a failure that left no error code is raised as E_FAIL
  // instead of passing for success.
  OleCheck(error ? HRESULT_FROM_WIN32(error) : E_FAIL);
}

void RegisterPageClass(WNDPROC proc) {
  WNDCLASSW cls = {};
  // The class stays registered after a page goes, so later pages find it here; registering the
  // name a second time would fail.
  if (GetClassInfoW(HostingModule(), kClassName, &cls)) return;
  cls.lpfnWndProc = proc;
  cls.hInstance = HostingModule();
  cls.lpszClassName = kClassName;
  cls.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  if (!RegisterClassW(&cls)) RaiseLastWin32Error();
}

int ScreenDpi() {
  HDC dc = GetDC(nullptr);
  int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc) ReleaseDC(nullptr, dc);
  // 96 also replaces a resolution of zero, which would make Scale return zero for each length.
  return dpi > 0 ? dpi : 96;
}

} // namespace

TPropertyPage::~TPropertyPage() { DestroyPage(); }

HRESULT TPropertyPage::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IPropertyPage)) return E_NOINTERFACE;
  *ppv = static_cast<IPropertyPage*>(this);
  AddRef();
  return S_OK;
}

ULONG TPropertyPage::Release() {
  // The count is kept in a local because FRefCount is gone once delete this has run.
  ULONG n = --FRefCount;
  if (n == 0) delete this;
  return n;
}

HRESULT TPropertyPage::SetPageSite(IPropertyPageSite* site) {
  // A frame sets the site once and clears it before it lets the page go.
  if (site && FSite) return E_UNEXPECTED;
  FSite = site;
  return S_OK;
}

HRESULT TPropertyPage::Activate(HWND parent, LPCRECT rect, BOOL) {
  if (!rect) return E_POINTER;
  if (FHandle) return E_UNEXPECTED;
  const HRESULT hr = Guard([&] {
    RegisterPageClass(&WindowProc);
    FHandle = CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, L"", WS_CHILD | WS_CLIPCHILDREN, rect->left, rect->top,
                              rect->right - rect->left, rect->bottom - rect->top, parent, nullptr, HostingModule(),
                              this);
    if (!FHandle) RaiseLastWin32Error();
    CreateControls(FHandle);
    RECT client;
    GetClientRect(FHandle, &client);
    // The window got its size before its controls existed, so they are placed here explicitly.
    Resize(client.right, client.bottom);
    Fill();
    return S_OK;
  });
  // A throw after the window was made leaves FHandle set. Destroying the window here lets a later
  // Activate start afresh instead of answering E_UNEXPECTED.
  if (FAILED(hr)) DestroyPage();
  return hr;
}

HRESULT TPropertyPage::Deactivate() {
  if (!FHandle) return E_UNEXPECTED;
  DestroyPage();
  return S_OK;
}

HRESULT TPropertyPage::GetPageInfo(PROPPAGEINFO* info) {
  if (!info) return E_POINTER;
  const size_t bytes = (wcslen(FForm.Title) + 1) * sizeof(wchar_t);
  // The frame frees the title with CoTaskMemFree, so it must come from the COM task allocator.
  auto* title = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
  if (!title) return E_OUTOFMEMORY;
  std::memcpy(title, FForm.Title, bytes);
  info->cb = sizeof(PROPPAGEINFO);
  info->pszTitle = title;
  info->size = {Scale(FForm.DesignSize.cx), Scale(FForm.DesignSize.cy)};
  info->pszDocString = nullptr;
  info->pszHelpFile = nullptr;
  info->dwHelpContext = 0;
  return S_OK;
}

HRESULT TPropertyPage::SetObjects(ULONG count, IUnknown** objects) {
  if (count && !objects) return E_POINTER;
  return Guard([&] {
    // The objects are reached late bound, so each must offer IDispatch.
    std::vector<TComPtr<IDispatch>> dispatches;
    for (ULONG i = 0; i < count; ++i) {
      TComPtr<IDispatch> dispatch;
      if (!objects[i]) return E_POINTER;
      OleCheck(objects[i]->QueryInterface(IID_IDispatch, dispatch.PutVoid()));
      dispatches.push_back(std::move(dispatch));
    }
    // The new set replaces the old one only after each object has answered; a null entry or an
    // object without IDispatch leaves the earlier objects and the dirty flag as they were.
    FObjects = std::move(dispatches);
    FDirty = false;
    if (FHandle) Fill();
    return S_OK;
  });
}

HRESULT TPropertyPage::Show(UINT cmdShow) {
  if (!FHandle) return E_UNEXPECTED;
  ShowWindow(FHandle, static_cast<int>(cmdShow));
  if (cmdShow != SW_HIDE) {
    HWND first = GetWindow(FHandle, GW_CHILD);
    if (first) SetFocus(first);
  }
  return S_OK;
}

HRESULT TPropertyPage::Move(LPCRECT rect) {
  if (!rect) return E_POINTER;
  if (!FHandle) return E_UNEXPECTED;
  MoveWindow(FHandle, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
  return S_OK;
}

HRESULT TPropertyPage::IsPageDirty() { return FDirty ? S_OK : S_FALSE; }

HRESULT TPropertyPage::Apply() {
  if (!FHandle) return S_OK;  // nothing was shown, so nothing was edited
  const HRESULT hr = Guard([&] {
    for (const TComPtr<IDispatch>& object : FObjects) {
      FOleObject = object.Get();
      UpdateObject();
    }
    // Reached only when each object took its update. After a failure midway the page stays dirty,
    // and the next Apply starts again from the first object.
    FDirty = false;
    return S_OK;
  });
  FOleObject = nullptr;
  return hr;
}

HRESULT TPropertyPage::Help(LPCOLESTR) { return E_NOTIMPL; }

HRESULT TPropertyPage::TranslateAccelerator(MSG*) { return S_FALSE; }

// MulDiv rounds to the nearest pixel: 101 design pixels at a DesignDpi of 96 become 152 on a 144
// dpi screen (151.5 rounded up).
int TPropertyPage::Scale(int designPixels) const { return MulDiv(designPixels, ScreenDpi(), FForm.DesignDpi); }

void TPropertyPage::Modified() {
  if (FFilling) return;
  const bool wasDirty = FDirty;
  FDirty = true;
  // The site hears only of the change from clean to dirty, so typing ten characters notifies it
  // once until Apply or SetObjects clears the flag.
  if (!wasDirty && FSite) FSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

void TPropertyPage::Fill() {
  if (FObjects.empty()) return;
  struct TFilling {
    TPropertyPage& Page;
    ~TFilling() {
      Page.FFilling = false;
      Page.FOleObject = nullptr;
    }
  } filling{*this};
  // The guard above already exists at this point, so both fields are reset even when
  // UpdatePropertyPage throws; a flag left set would make Modified ignore the user's edits.
  FFilling = true;
  FOleObject = FObjects.front().Get();
  UpdatePropertyPage();
}

void TPropertyPage::DestroyPage() {
  if (!FHandle) return;
  // The link is cut first because DestroyWindow sends messages while it runs, and they must not
  // reach a page whose derived part may already be destroyed.
  SetWindowLongPtrW(FHandle, GWLP_USERDATA, 0);
  DestroyWindow(FHandle);
  FHandle = nullptr;
}

LRESULT CALLBACK TPropertyPage::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* page = reinterpret_cast<TPropertyPage*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (page) {
    switch (msg) {
      case WM_SIZE:
        page->Resize(LOWORD(lParam), HIWORD(lParam));
        return 0;
      case WM_COMMAND:
        // Every edit notifies its change through its parent; any change by the user dirties the page.
        if (HIWORD(wParam) == EN_CHANGE) page->Modified();
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

} // namespace tavrel
