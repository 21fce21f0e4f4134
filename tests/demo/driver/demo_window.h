// TDemoWindow: drives a running DemoTavrel from another process through the window's own controls,
// found by their fixed IDs (demo/form_layout.h): clicks, check boxes, texts, and the lines of its
// log view. Used by the demo's driver program and by the demo's GUI tests (Windows only).
//
// A click waits until the demo's handler has returned. An error the demo reports in a message box
// while a click waits is read, the box is closed, and the click raises it.
#pragma once

#include <windows.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrel::demo {

struct EDemoError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TDemoWindow {
public:
  // Waits up to timeout for the demo's window; raises EDemoError when none appears.
  static TDemoWindow Find(std::chrono::milliseconds timeout);

  HWND Handle() const { return FForm; }
  HWND Control(int id) const;

  // BM_CLICK, waiting for the handler (at most timeout).
  void Click(int id, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  void SetChecked(int id, bool checked);
  bool Checked(int id) const;
  void SetText(int id, const std::wstring& text);
  std::wstring Text(int id) const;

  // The log view's lines (UTF-8).
  std::vector<std::string> LogLines() const;
  // Waits until the log view holds a line beginning with prefix, at least count of them; the lines
  // then, or raises EDemoError after timeout.
  std::vector<std::string> WaitForLogLine(const std::string& prefix, std::chrono::milliseconds timeout, int count = 1);
  // The window's client area on the screen (what a screenshot of the form shows).
  RECT ScreenRect() const;
  // Client rectangle of a control, in the form's client coordinates.
  RECT ControlRect(int id) const;
  // WM_CLOSE; waits until the window is gone.
  void Close(std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
  explicit TDemoWindow(HWND form) : FForm(form) {}
  HWND FForm;
};

// How many lines of lines begin with prefix.
int CountLines(const std::vector<std::string>& lines, const std::string& prefix);

} // namespace tavrel::demo
