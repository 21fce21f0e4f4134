// TActiveXComponentControl: the window a component served as a control shows in place of a visual
// control: a fixed 26 x 26 window that paints bitmap FBitmapID from the library's own resources.
// It is also the owner of the component the control wraps, so that component follows the window's
// design state. Hidden and parked on the thread's parking window until a container takes it.
//
// Thread contract: created, used and destroyed on the thread of the control's apartment.
#pragma once

#include <windows.h>

#include "platform/component.h"

namespace tavrel {

class TActiveXComponentControl : public TComponent {
public:
  static constexpr int FixedSize = 26;

  // With a window control as owner the window is created as its child; without one it is parked.
  explicit TActiveXComponentControl(TComponent* AOwner);

  HWND Handle() const { return FHandle; }
  bool Visible() const;
  int BitmapID() const { return FBitmapID; }

  // Run mode hides the window and clears the design state of the window and everything it owns;
  // design mode shows it and sets that state.
  void ApplyUserMode(bool UserMode);

  // Re-parents the window into a container's window (in-place activation) or back onto the
  // parking window (null), keeping its fixed size.
  void SetParentWindow(HWND parent);
  void MoveTo(int left, int top);

  // The single paint routine: the bitmap stretched into (left+1, top+1, right, bottom).
  void PaintTo(HDC dc, const RECT& bounds) const;

protected:
  ~TActiveXComponentControl() override;
  virtual void Paint(HDC dc);
  virtual void DrawBitmap(HDC dc, const RECT& bounds) const;

private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void OnPaint();
  void OnWindowPosChanging(WINDOWPOS* pos);

  HWND FHandle = nullptr;
  bool FParked = false;  // holds a use of the parking window
  int FBitmapID = 1;
};

// The module whose resources the window paints from: the one holding this code.
HMODULE HostingModule();

} // namespace tavrel
