#include "hosting/server/teardown_window.h"

#include "platform/win32/message_window.h"

namespace tavrel {

namespace {

constexpr UINT WM_TEARDOWN = WM_APP + 0x54;

bool OnTeardownMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (message != WM_TEARDOWN) return false;
  reinterpret_cast<TTeardownFn>(wParam)(reinterpret_cast<void*>(lParam));
  return true;
}

// This thread's window and how many objects use it; only this thread touches them.
thread_local TMessageWindow* tWindow = nullptr;
thread_local int tUsers = 0;

} // namespace

HWND AcquireTeardownWindow() {
  if (!tWindow) tWindow = new TMessageWindow("teardown window", &OnTeardownMessage);
  ++tUsers;
  return tWindow->Handle();
}

void ReleaseTeardownWindow() {
  if (tUsers == 0 || --tUsers > 0 || !tWindow) return;
  // Nothing can be queued on it any more: every object that could post here is gone.
  delete tWindow;
  tWindow = nullptr;
}

bool PostTeardown(HWND window, TTeardownFn fn, void* object) {
  return window && PostMessageW(window, WM_TEARDOWN, reinterpret_cast<WPARAM>(fn), reinterpret_cast<LPARAM>(object));
}

} // namespace tavrel
