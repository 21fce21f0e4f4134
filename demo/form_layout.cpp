/*
 * Holds the form's control table and the arithmetic that places controls. Scale converts the
 * table's 96-dpi numbers to the screen's resolution, and Anchored then adapts a placed rectangle
 * to a resized client area. Nothing here calls the system.
 */
#include "demo/form_layout.h"

#include <cstdint>

namespace tavrel::demo {

namespace {

constexpr unsigned kTopLeft = akLeft | akTop;

// Rectangles are left, top, width, height, not right and bottom: Button1 runs from 325 to 417
// across.
constexpr TControlLayout kLayout[] = {
    {idLabel1, "Label1", TControlKind::Label, {10, 10, 95, 16}, L"EMI parameters", kTopLeft},
    {idMemo1, "Memo1", TControlKind::Memo, {10, 30, 296, 198}, L"", kTopLeft},
    {idButton1, "Button1", TControlKind::Button, {325, 30, 92, 30}, L"&Open", kTopLeft},
    {idButton2, "Button2", TControlKind::Button, {325, 69, 92, 31}, L"&Close", kTopLeft},
    {idButton3, "Button3", TControlKind::Button, {423, 30, 130, 30}, L"C&heck connection", kTopLeft},
    {idCheckBox1, "CheckBox1", TControlKind::CheckBox, {433, 69, 120, 21}, L"log commands", kTopLeft},
    {idBeforeAck, "BeforeAck", TControlKind::CheckBox, {433, 89, 139, 21}, L"process before ack", kTopLeft},
    {idLabel2, "Label2", TControlKind::Label, {325, 128, 39, 16}, L"Phone", kTopLeft},
    {idPhone, "Phone", TControlKind::Edit, {384, 128, 149, 24}, L"+491701234567", kTopLeft},
    {idLabel4, "Label4", TControlKind::Label, {536, 128, 19, 16}, L"OA", kTopLeft},
    {idOA, "OA", TControlKind::Edit, {560, 128, 69, 24}, L"", kTopLeft},
    {idLabel3, "Label3", TControlKind::Label, {325, 158, 57, 16}, L"Message", kTopLeft},
    {idMsg, "Msg", TControlKind::Edit, {384, 158, 241, 24}, L"EMI test message", akLeft | akTop | akRight},
    {idButton4, "Button4", TControlKind::Button, {384, 187, 92, 31}, L"&Submit", kTopLeft},
    {idShape1, "Shape1", TControlKind::Shape, {325, 207, 21, 21}, L"", kTopLeft},
    {idLog1, "Log1", TControlKind::Terminal, {8, 232, 625, 153}, L"", akLeft | akTop | akRight | akBottom},
};

} // namespace

std::span<const TControlLayout> FormLayout() { return kLayout; }

// The result points into the constant table, so it stays valid and must not be freed; an unknown
// ID gives null.
const TControlLayout* FindControl(TControlId id) {
  for (const auto& c : kLayout)
    if (c.Id == id) return &c;
  return nullptr;
}

int Scale(int value, int dpi) {
  // MulDiv(value, dpi, 96): rounded half away from zero.
  const std::int64_t product = static_cast<std::int64_t>(value) * dpi;
  // Division truncates toward zero, so half the divisor is added with the product's sign: 10 at
  // 120 dpi is 12.5 and gives 13, and -10 gives -13.
  const std::int64_t half = product >= 0 ? 48 : -48;
  return static_cast<int>((product + half) / 96);
}

// Position and size round separately, so a right edge can be a pixel off: left 10 and width 10 at
// 120 dpi end at 26, while 20 scales to 25.
TRect Scale(const TRect& rect, int dpi) {
  return {Scale(rect.Left, dpi), Scale(rect.Top, dpi), Scale(rect.Width, dpi), Scale(rect.Height, dpi)};
}

// Pass the rectangle as first placed, not an earlier result, since the clamping below loses the
// true size. If the client area grows by 100 across, Log1 goes from 625 to 725 wide.
TRect Anchored(const TRect& placed, unsigned anchors, int designWidth, int designHeight, int width, int height) {
  TRect r = placed;
  const int dx = width - designWidth, dy = height - designHeight;
  if (anchors & akRight) {
    if (anchors & akLeft) r.Width += dx;
    else r.Left += dx;
  }
  if (anchors & akBottom) {
    if (anchors & akTop) r.Height += dy;
    else r.Top += dy;
  }
  // Shrinking by more than the control's size would go negative: 241 wide less 300 becomes 0.
  if (r.Width < 0) r.Width = 0;
  if (r.Height < 0) r.Height = 0;
  return r;
}

} // namespace tavrel::demo
