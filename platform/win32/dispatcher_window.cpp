#include "platform/win32/dispatcher_window.h"

#include <windows.h>

#include <string>

#include "platform/dispatcher.h"
#include "platform/exceptions.h"
#include "platform/win32/message_window.h"

namespace tavrel {
namespace {

constexpr UINT WM_DISPATCHER_WAKE = WM_APP + 0x71;

} // namespace

TDispatcherWindow::TDispatcherWindow(TDispatcher& owner) : FOwner(owner) {
  FWakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!FWakeEvent) throw Exception("Cannot create the dispatcher event (error " + std::to_string(GetLastError()) + ")");
  try {
    FWindow = std::make_unique<TMessageWindow>(
        "dispatcher window", [this](unsigned message, std::uintptr_t wParam, std::intptr_t) {
          return OnMessage(message, wParam);
        });
  } catch (...) {
    CloseHandle(FWakeEvent);
    throw;
  }
}

TDispatcherWindow::~TDispatcherWindow() {
  FWindow.reset();
  CloseHandle(FWakeEvent);
}

void TDispatcherWindow::PostWake() {
  SetEvent(FWakeEvent);
  if (FWakePending.exchange(true)) return;
  // Fails only when the owning thread has ended; then nobody will serve anything anyway.
  if (!FWindow->Post(WM_DISPATCHER_WAKE, 0, 0)) FWakePending.store(false);
}

void TDispatcherWindow::StartTimer(unsigned id, std::uint32_t intervalMs) {
  if (!SetTimer(FWindow->Handle(), id, intervalMs, nullptr))
    throw Exception("Cannot create a timer (error " + std::to_string(GetLastError()) + ")");
}

void TDispatcherWindow::StopTimer(unsigned id) { KillTimer(FWindow->Handle(), id); }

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
