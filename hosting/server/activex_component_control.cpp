/*
 * Makes the small window that stands for a non-visual control and paints its icon from a bitmap
 * resource. Without an owner window it starts on the parking window; SetParentWindow moves it to a
 * container's window and back, and FParked records whether a use of the parking window is still to
 * be given up. Messages reach the object through the pointer WindowProc stores during creation,
 * and painting runs from OnPaint through Paint and PaintTo to DrawBitmap.
 */
#include "hosting/server/activex_component_control.h"

#include "hosting/server/parking_window.h"
#include "platform/exceptions.h"

namespace tavrel {

namespace {

constexpr wchar_t kClassName[] = L"TavrelComponentControl";

// An owned GDI bitmap, deleted when the holder goes.
class TBitmapHandle {
public:
  explicit TBitmapHandle(HBITMAP bitmap) : FBitmap(bitmap) {}
  TBitmapHandle(const TBitmapHandle&) = delete;
  TBitmapHandle& operator=(const TBitmapHandle&) = delete;
  ~TBitmapHandle() { if (FBitmap) DeleteObject(FBitmap); }
  HBITMAP Get() const { return FBitmap; }

private:
  HBITMAP FBitmap;
};

// A memory DC with one object selected, restored and deleted when the holder goes.
class TMemoryDC {
public:
  TMemoryDC(HDC compatible, HGDIOBJ object) : FDC(CreateCompatibleDC(compatible)) {
    if (FDC) FOld = SelectObject(FDC, object);
  }
  TMemoryDC(const TMemoryDC&) = delete;
  TMemoryDC& operator=(const TMemoryDC&) = delete;
  ~TMemoryDC() {
    if (!FDC) return;
    // A bitmap still selected into a DC cannot be deleted, so the old object goes back first.
    SelectObject(FDC, FOld);
    DeleteDC(FDC);
  }
  HDC Get() const { return FDC; }

private:
  HDC FDC;
  HGDIOBJ FOld = nullptr;
};

} // namespace

HMODULE HostingModule() {
  static const HMODULE module = [] {
    HMODULE m = nullptr;
    // Looking the module up by an address inside it finds the library holding this code, not the
    // process's executable. The count is left unchanged, so the cached handle does not keep the
    // library loaded.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&HostingModule), &m);
    return m;
  }();
  return module;
}

TActiveXComponentControl::TActiveXComponentControl(TComponent* AOwner) : TComponent(AOwner) {
  WNDCLASSW cls = {};
  if (!GetClassInfoW(HostingModule(), kClassName, &cls)) {
    cls.lpfnWndProc = &WindowProc;
    cls.hInstance = HostingModule();
    cls.lpszClassName = kClassName;
    cls.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    RegisterClassW(&cls);
  }
  // A window control as owner becomes the parent; otherwise the window waits on the parking window.
  auto* ownerWindow = dynamic_cast<TActiveXComponentControl*>(AOwner);
  HWND parent = ownerWindow ? ownerWindow->Handle() : AcquireParkingWindow();
  FHandle = CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, FixedSize, FixedSize, parent,
                            nullptr, HostingModule(), this);
  if (!FHandle) {
    // The destructor does not run when the constructor throws, so the parking window's use is
    // given back here.
    if (!ownerWindow) ReleaseParkingWindow();
    throw Exception("Cannot create the control window");
  }
  if (!ownerWindow) FParked = true;
}

TActiveXComponentControl::~TActiveXComponentControl() {
  if (FHandle) {
    // With the pointer cleared, messages sent during DestroyWindow go to DefWindowProcW and not to
    // an object being destroyed.
    SetWindowLongPtrW(FHandle, GWLP_USERDATA, 0);
    DestroyWindow(FHandle);
  }
  if (FParked) ReleaseParkingWindow();
}

// Reads the window's own style bit, so a window shown on a hidden parent still counts as visible.
bool TActiveXComponentControl::Visible() const { return FHandle && (GetWindowLongW(FHandle, GWL_STYLE) & WS_VISIBLE); }

void TActiveXComponentControl::ApplyUserMode(bool UserMode) {
  // SW_SHOWNA shows the window without activating it, so the container keeps the focus.
  ShowWindow(FHandle, UserMode ? SW_HIDE : SW_SHOWNA);
  SetDesigning(!UserMode);
  InvalidateRect(FHandle, nullptr, TRUE);
}

void TActiveXComponentControl::SetParentWindow(HWND parent) {
  if (!parent) {
    if (!FParked) {
      try {
        SetParent(FHandle, AcquireParkingWindow());
        FParked = true;
      } catch (...) {
        // No parking window to be had: the window stays with the container's until it is destroyed.
      }
    }
    return;
  }
  // The window moves before the parking window is released: the last release destroys that window,
  // and its children with it.
  SetParent(FHandle, parent);
  if (FParked) {
    ReleaseParkingWindow();
    FParked = false;
  }
}

void TActiveXComponentControl::MoveTo(int left, int top) {
  SetWindowPos(FHandle, nullptr, left, top, FixedSize, FixedSize, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TActiveXComponentControl::PaintTo(HDC dc, const RECT& bounds) const {
  // Leaves the top row and left column to the background: bounds of 0, 0, 26, 26 give the bitmap
  // 25 x 25 pixels starting at 1, 1.
  RECT inner = {bounds.left + 1, bounds.top + 1, bounds.right, bounds.bottom};
  DrawBitmap(dc, inner);
}

void TActiveXComponentControl::Paint(HDC dc) {
  RECT client;
  GetClientRect(FHandle, &client);
  PaintTo(dc, client);
}

void TActiveXComponentControl::DrawBitmap(HDC dc, const RECT& bounds) const {
  TBitmapHandle bitmap(static_cast<HBITMAP>(
      LoadImageW(HostingModule(), MAKEINTRESOURCEW(FBitmapID), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR)));
  if (!bitmap.Get()) return;
  BITMAP info = {};
  GetObjectW(bitmap.Get(), sizeof info, &info);
  // Declared after the bitmap so that it is destroyed first, which deselects the bitmap before it
  // is deleted.
  TMemoryDC source(dc, bitmap.Get());
  if (!source.Get()) return;
  SetStretchBltMode(dc, COLORONCOLOR);
  StretchBlt(dc, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, source.Get(), 0, 0,
             info.bmWidth, info.bmHeight, SRCCOPY);
}

LRESULT CALLBACK TActiveXComponentControl::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* created = static_cast<TActiveXComponentControl*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    // Set here because messages handled before CreateWindowExW returns already use FHandle.
    // Messages ahead of WM_NCCREATE find no pointer and take the default path.
    created->FHandle = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
  }
  auto* self = reinterpret_cast<TActiveXComponentControl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return self ? self->HandleMessage(msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT TActiveXComponentControl::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_WINDOWPOSCHANGING:
      OnWindowPosChanging(reinterpret_cast<WINDOWPOS*>(lParam));
      return 0;
    default:
      return DefWindowProcW(FHandle, msg, wParam, lParam);
  }
}

void TActiveXComponentControl::OnPaint() {
  PAINTSTRUCT ps;
  // BeginPaint also validates the update region; without it Windows would keep sending WM_PAINT.
  HDC dc = BeginPaint(FHandle, &ps);
  Paint(dc);
  EndPaint(FHandle, &ps);
}

void TActiveXComponentControl::OnWindowPosChanging(WINDOWPOS* pos) {
  // The size is fixed: whatever a container asks, the window stays 26 x 26.
  pos->cx = FixedSize;
  pos->cy = FixedSize;
}

} // namespace tavrel
