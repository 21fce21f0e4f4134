#include "hosting/server/parking_window.h"

#include "platform/win32/message_window.h"

namespace tavrel {

namespace {

// This thread's parking window and how many control windows use it; only this thread touches them.
thread_local TMessageWindow* tParking = nullptr;
thread_local int tUsers = 0;

} // namespace

HWND AcquireParkingWindow() {
  if (!tParking) tParking = new TMessageWindow("parking window", {}, TMessageWindow::TKind::HiddenPopup);
  ++tUsers;
  return tParking->Handle();
}

void ReleaseParkingWindow() {
  if (tUsers == 0 || --tUsers > 0 || !tParking) return;
  delete tParking;
  tParking = nullptr;
}

} // namespace tavrel
