#include "hosting/parking_window.h"

#include "hosting/component_window.h"

namespace tavrel {

namespace {

constexpr wchar_t kClassName[] = L"TavrelParkingWindow";

// This thread's parking window and how many control windows use it; only this thread touches them.
thread_local HWND tParking = nullptr;
thread_local int tUsers = 0;

} // namespace

HWND AcquireParkingWindow() {
  if (!tParking) {
    WNDCLASSW cls = {};
    cls.lpfnWndProc = DefWindowProcW;
    cls.hInstance = HostingModule();
    cls.lpszClassName = kClassName;
    RegisterClassW(&cls);  // fails harmlessly when already registered
    tParking = CreateWindowExW(0, kClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, HostingModule(), nullptr);
  }
  ++tUsers;
  return tParking;
}

void ReleaseParkingWindow() {
  if (--tUsers == 0 && tParking) {
    DestroyWindow(tParking);
    tParking = nullptr;
  }
}

} // namespace tavrel
