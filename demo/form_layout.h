// The demo form's layout: every control with its fixed ID (tests and tools find controls by it), its
// kind, its place and size at 96 dots per inch, its caption and its anchors. Portable: the Windows form
// builds itself from this table and the anchor arithmetic below is tested natively.
#pragma once

#include <span>

namespace tavrel::demo {

enum TControlId : int {
  idLabel1 = 1001,
  idMemo1,
  idButton1,
  idButton2,
  idButton3,
  idCheckBox1,
  idBeforeAck,
  idLabel2,
  idPhone,
  idLabel4,
  idOA,
  idLabel3,
  idMsg,
  idButton4,
  idShape1,
  idLog1,
};

enum class TControlKind { Label, Memo, Button, CheckBox, Edit, Shape, Terminal };

enum TAnchor : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

struct TRect {
  int Left, Top, Width, Height;
  bool operator==(const TRect&) const = default;
};

struct TControlLayout {
  TControlId Id;
  const char* Name;
  TControlKind Kind;
  TRect Rect;           // at 96 dots per inch, in the form's client area
  const wchar_t* Caption;
  unsigned Anchors;
};

// The form: its caption, font and place on the screen at 96 dots per inch (outer size).
constexpr const wchar_t* kFormCaption = L"EMI ActiveX demo";
constexpr const wchar_t* kFormFontName = L"MS Sans Serif";
constexpr int kFormFontHeight = -14;
constexpr TRect kFormRect = {346, 185, 647, 419};
constexpr int kMsgMaxLength = 160;
constexpr int kLogMaxLines = 100;

std::span<const TControlLayout> FormLayout();
const TControlLayout* FindControl(TControlId id);

// A length at 96 dots per inch scaled to dpi, rounded as the system's MulDiv does.
int Scale(int value, int dpi);
TRect Scale(const TRect& rect, int dpi);

// Where an anchored control goes when the client area changes from designWidth x designHeight (the
// size when the controls were placed) to width x height: an edge anchored on the right or the bottom
// keeps its distance from that side; anchored on both sides of an axis, the control stretches.
TRect Anchored(const TRect& placed, unsigned anchors, int designWidth, int designHeight, int width, int height);

} // namespace tavrel::demo
