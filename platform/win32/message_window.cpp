/*
 * Routes the messages of a hidden window to a C++ handler. The constructor takes a use of the
 * shared window class and passes its own address to window creation; the window procedure stores
 * that address in the window and hands later messages to OnMessage, with DefWindowProcW taking
 * what the handler declines. Each constructed object holds one use of the class until its
 * destructor gives it back.
 */
#include "platform/win32/message_window.h"

#include <windows.h>

#include <mutex>
#include <string>

#include "platform/exceptions.h"

namespace tavrel {
namespace {

constexpr wchar_t kClassName[] = L"TavrelMessageWindow";

LRESULT CALLBACK MessageWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages that arrive before WM_NCCREATE find no stored pointer and get default handling.
  // WM_NCCREATE itself goes on to DefWindowProcW too, whose nonzero result lets creation continue.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (auto* self = reinterpret_cast<TMessageWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
    if (self->OnMessage(message, wParam, lParam)) return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The module that holds the window procedure: the program, or the library when we are inside one.
HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&MessageWndProc), &module);
  return module;
}

// The class lives while any of the module's message windows does.
class TWindowClass {
public:
  static void Acquire() {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FUsers == 0) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = MessageWndProc;
      wc.hInstance = ThisModule();
      wc.lpszClassName = kClassName;
      // A throw here comes before the count goes up, so a failed Acquire needs no Release.
      if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw Exception("Cannot register the message window class (error " + std::to_string(GetLastError()) + ")");
    }
    ++FUsers;
  }
  static void Release() {
    std::lock_guard<std::mutex> lock(FMutex);
    if (--FUsers == 0) UnregisterClassW(kClassName, ThisModule());
  }

private:
  static inline std::mutex FMutex;  // guards FUsers and the registration
  static inline int FUsers = 0;     // under FMutex: live message windows of every thread
};

} // namespace

TMessageWindow::TMessageWindow(const char* purpose, THandler handler, TKind kind) : FHandler(std::move(handler)) {
  TWindowClass::Acquire();
  const bool popup = kind == TKind::HiddenPopup;
  // The handler can already run inside this call, for WM_CREATE for instance, while FHandle is
  // still null.
  FHandle = CreateWindowExW(0, kClassName, L"", popup ? WS_POPUP : 0, 0, 0, 0, 0, popup ? nullptr : HWND_MESSAGE,
                            nullptr, ThisModule(), this);
  if (!FHandle) {
    // Saved first, because Release may unregister the class and overwrite the thread's last error.
    const DWORD error = GetLastError();
    TWindowClass::Release();
    throw Exception(std::string("Cannot create the ") + purpose + " (error " + std::to_string(error) + ")");
  }
}

TMessageWindow::~TMessageWindow() {
  DWORD processId = 0;
  if (GetWindowThreadProcessId(FHandle, &processId) == GetCurrentThreadId()) {
    // Cleared so that the messages DestroyWindow sends no longer reach the handler.
    SetWindowLongPtrW(FHandle, GWLP_USERDATA, 0);
    DestroyWindow(FHandle);
  }
  TWindowClass::Release();
}

bool TMessageWindow::Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) const {
  return PostMessageW(FHandle, message, wParam, lParam) != FALSE;
}

bool TMessageWindow::OnMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
  return FHandler && FHandler(message, wParam, lParam);
}

} // namespace tavrel
