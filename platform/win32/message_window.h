// A hidden window that belongs to the thread that made it: a message-only window (the default) that
// any Win32 message loop of that thread serves, or a hidden top-level popup that can hold child
// windows nobody else has taken. One window class serves every such window of the module (the
// program, or the library this code is linked into); it stays registered while any of them lives, so
// a library that is unloaded never leaves behind a class whose procedure points at freed code.
//
// Declared without <windows.h> so that portable code can hold one.
//
// Thread contract: made, used and destroyed on one thread (the window's); Post from any thread.
#pragma once

#include <cstdint>
#include <functional>

struct HWND__;

namespace tavrel {

class TMessageWindow {
public:
  enum class TKind { MessageOnly, HiddenPopup };
  // handler(message, wParam, lParam) returns true when it handled the message (the result is then
  // 0); whatever it leaves goes to the default procedure. It runs on the window's thread only.
  using THandler = std::function<bool(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)>;

  // purpose names the window in the exception raised when it cannot be made ("teardown window").
  explicit TMessageWindow(const char* purpose, THandler handler = {}, TKind kind = TKind::MessageOnly);
  // Destroys the window when run on its thread; once that thread has ended the system already has.
  ~TMessageWindow();
  TMessageWindow(const TMessageWindow&) = delete;
  TMessageWindow& operator=(const TMessageWindow&) = delete;

  HWND__* Handle() const { return FHandle; }
  // Any thread: queues the message for the window's thread. False when that thread no longer runs
  // the window (it has ended).
  bool Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) const;

  // The window procedure's part.
  bool OnMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

private:
  THandler FHandler;          // set before the window exists, read on its thread only
  HWND__* FHandle = nullptr;  // created and destroyed on the window's thread
};

} // namespace tavrel
