#include "hosting/teardown_window.h"

#include <mutex>
#include <string>

#include "hosting/component_window.h"
#include "platform/exceptions.h"

namespace tavrel {

namespace {

constexpr UINT WM_TEARDOWN = WM_APP + 0x54;
constexpr wchar_t kClassName[] = L"TavrelTeardownWindow";

LRESULT CALLBACK TeardownWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TEARDOWN) {
    reinterpret_cast<TTeardownFn>(wParam)(reinterpret_cast<void*>(lParam));
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The class lives while any teardown window does: a library unloaded with it registered would leave
// a class whose procedure points at freed code.
std::mutex gClassLock;  // guards gClassUsers and the registration
int gClassUsers = 0;    // under gClassLock: teardown windows alive on every thread

void AcquireClass() {
  std::lock_guard<std::mutex> guard(gClassLock);
  if (gClassUsers == 0) {
    WNDCLASSW cls = {};
    cls.lpfnWndProc = &TeardownWndProc;
    cls.hInstance = HostingModule();
    cls.lpszClassName = kClassName;
    if (!RegisterClassW(&cls) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      throw Exception("Cannot register the teardown window class (error " + std::to_string(GetLastError()) + ")");
  }
  ++gClassUsers;
}

void ReleaseClass() {
  std::lock_guard<std::mutex> guard(gClassLock);
  if (--gClassUsers == 0) UnregisterClassW(kClassName, HostingModule());
}

// This thread's window and how many objects use it; only this thread touches them.
thread_local HWND tWindow = nullptr;
thread_local int tUsers = 0;

} // namespace

HWND AcquireTeardownWindow() {
  if (!tWindow) {
    AcquireClass();
    tWindow = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, HostingModule(), nullptr);
    if (!tWindow) {
      const DWORD error = GetLastError();
      ReleaseClass();
      throw Exception("Cannot create the teardown window (error " + std::to_string(error) + ")");
    }
  }
  ++tUsers;
  return tWindow;
}

void ReleaseTeardownWindow() {
  if (tUsers == 0 || --tUsers > 0 || !tWindow) return;
  // Nothing can be queued on it any more: every object that could post here is gone.
  DestroyWindow(tWindow);
  tWindow = nullptr;
  ReleaseClass();
}

bool PostTeardown(HWND window, TTeardownFn fn, void* object) {
  return window && PostMessageW(window, WM_TEARDOWN, reinterpret_cast<WPARAM>(fn), reinterpret_cast<LPARAM>(object));
}

} // namespace tavrel
