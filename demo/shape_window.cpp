/*
 * Registers a window class whose windows paint a filled circle, with the fill colour kept in each
 * window's GWLP_USERDATA slot, so no separate object has to be allocated or freed.
 * CreateShapeWindow and SetShapeColour write the slot, and ShapeProc reads it back through
 * ShapeColour on WM_PAINT. RegisterShapeClass has to run before the first CreateShapeWindow,
 * because creation looks the class up by name.
 */
#include "demo/shape_window.h"

#include "platform/exceptions.h"

namespace tavrel::demo {

namespace {

constexpr wchar_t kShapeClass[] = L"TavrelShape";

LRESULT CALLBACK ShapeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT r;
    GetClientRect(window, &r);
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    HBRUSH brush = CreateSolidBrush(ShapeColour(window));
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    const int side = r.right < r.bottom ? r.right : r.bottom;
    // Centres the circle's bounding square: a client area of 100 by 40 gives side 40, x 30 and y
    // 0.
    const int x = (r.right - side) / 2, y = (r.bottom - side) / 2;
    Ellipse(dc, x, y, x + side, y + side);
    // GDI objects must not be deleted while selected, so the old pen and brush go back before
    // DeleteObject.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(brush);
    EndPaint(window, &ps);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

void RegisterShapeClass() {
  // Runs once per process; a failed registration is remembered, so later calls throw as well.
  static const bool registered = [] {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ShapeProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kShapeClass;
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) throw Exception("Cannot register the shape's window class");
}

HWND CreateShapeWindow(HWND parent, int id, COLORREF colour) {
  HWND shape = CreateWindowExW(0, kShapeClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  if (shape) SetWindowLongPtrW(shape, GWLP_USERDATA, static_cast<LONG_PTR>(colour));
  return shape;
}

void SetShapeColour(HWND shape, COLORREF colour) {
  SetWindowLongPtrW(shape, GWLP_USERDATA, static_cast<LONG_PTR>(colour));
  InvalidateRect(shape, nullptr, TRUE);
}

COLORREF ShapeColour(HWND shape) { return static_cast<COLORREF>(GetWindowLongPtrW(shape, GWLP_USERDATA)); }

} // namespace tavrel::demo
