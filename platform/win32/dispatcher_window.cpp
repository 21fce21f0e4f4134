#include "platform/win32/dispatcher_window.h"

#include <windows.h>

#include <mutex>
#include <string>

#include "platform/dispatcher.h"
#include "platform/exceptions.h"

namespace tavrel {
namespace {

constexpr UINT WM_DISPATCHER_WAKE = WM_APP + 0x71;
constexpr wchar_t kClassName[] = L"TavrelDispatcherWindow";

LRESULT CALLBACK DispatcherWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (auto* self = reinterpret_cast<TDispatcherWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
    if (self->OnMessage(message, wParam)) return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The module that holds the window procedure: the program, or the library when we are inside one.
HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&DispatcherWndProc), &module);
  return module;
}

// The window class lives while any dispatcher window does. A library must not leave it registered
// when it is unloaded: a later load at another address would find the class pointing at freed code.
class TWindowClass {
public:
  static void Acquire() {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FUsers == 0) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = DispatcherWndProc;
      wc.hInstance = ThisModule();
      wc.lpszClassName = kClassName;
      if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw Exception("Cannot register the dispatcher window class (error " +
                        std::to_string(GetLastError()) + ")");
    }
    ++FUsers;
  }
  static void Release() {
    std::lock_guard<std::mutex> lock(FMutex);
    if (--FUsers == 0) UnregisterClassW(kClassName, ThisModule());
  }

private:
  static inline std::mutex FMutex;  // guards FUsers and the registration
  static inline int FUsers = 0;     // under FMutex: live dispatcher windows
};

} // namespace

TDispatcherWindow::TDispatcherWindow(TDispatcher& owner) : FOwner(owner) {
  FWakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!FWakeEvent) throw Exception("Cannot create the dispatcher event (error " + std::to_string(GetLastError()) + ")");
  try {
    TWindowClass::Acquire();
  } catch (...) {
    CloseHandle(FWakeEvent);
    throw;
  }
  FHandle = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ThisModule(), this);
  if (!FHandle) {
    const DWORD error = GetLastError();
    TWindowClass::Release();
    CloseHandle(FWakeEvent);
    throw Exception("Cannot create the dispatcher window (error " + std::to_string(error) + ")");
  }
}

TDispatcherWindow::~TDispatcherWindow() {
  DWORD processId = 0;
  if (GetWindowThreadProcessId(FHandle, &processId) == GetCurrentThreadId()) {
    SetWindowLongPtrW(FHandle, GWLP_USERDATA, 0);
    DestroyWindow(FHandle);
  }
  TWindowClass::Release();
  CloseHandle(FWakeEvent);
}

void TDispatcherWindow::PostWake() {
  SetEvent(FWakeEvent);
  if (FWakePending.exchange(true)) return;
  // Fails only when the owning thread has ended; then nobody will serve anything anyway.
  if (!PostMessageW(FHandle, WM_DISPATCHER_WAKE, 0, 0)) FWakePending.store(false);
}

void TDispatcherWindow::StartTimer(unsigned id, std::uint32_t intervalMs) {
  if (!SetTimer(FHandle, id, intervalMs, nullptr))
    throw Exception("Cannot create a timer (error " + std::to_string(GetLastError()) + ")");
}

void TDispatcherWindow::StopTimer(unsigned id) { KillTimer(FHandle, id); }

void TDispatcherWindow::WaitForWake() {
  // A thread blocked in SendMessage to one of our windows (a host's event handler on another thread
  // updating its form) would otherwise wait for us while we wait for it.
  while (MsgWaitForMultipleObjectsEx(1, &FWakeEvent, INFINITE, QS_SENDMESSAGE, 0) == WAIT_OBJECT_0 + 1) {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

bool TDispatcherWindow::OnMessage(unsigned message, std::uintptr_t wParam) {
  switch (message) {
  case WM_DISPATCHER_WAKE:
    // Cleared before serving: a call queued from now on posts a fresh message.
    FWakePending.store(false);
    FOwner.ServeCalls();
    return true;
  case WM_TIMER:
    // A tick of a timer removed after it was posted finds no timer and does nothing.
    FOwner.FireTimer(static_cast<unsigned>(wParam));
    return true;
  default:
    return false;
  }
}

bool TDispatcherWindow::PumpMessages() {
  bool any = false;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    any = true;
  }
  return any;
}

void TDispatcherWindow::WaitForInput(std::uint32_t maxWaitMs) {
  MsgWaitForMultipleObjectsEx(0, nullptr, maxWaitMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

} // namespace tavrel
