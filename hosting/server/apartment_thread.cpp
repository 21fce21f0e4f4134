#include "hosting/server/apartment_thread.h"

#include <windows.h>
#include <ole2.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "hosting/server/activex_component_control.h"
#include "platform/dispatcher.h"
#include "platform/exceptions.h"

namespace tavrel {

namespace {

// The running apartment, if any. Guarded by gLock; Users is touched on the apartment's thread only.
struct TApartment {
  DWORD ThreadId = 0;
  std::shared_ptr<TDispatcher> Dispatcher;  // the thread's, set once it runs
  bool Ending = false;                      // its last control went: a new caller starts a new thread
  int Users = 0;                            // controls alive on it (its own thread only)
};

std::mutex gLock;                          // guards gCurrent and the start hand-shake
std::condition_variable gStarted;          // with gLock: a starting thread has published its dispatcher
std::shared_ptr<TApartment> gCurrent;      // under gLock
thread_local TApartment* tApartment = nullptr;  // the apartment this thread runs, if any

DWORD WINAPI ApartmentMain(void* param) {
  std::shared_ptr<TApartment> self(*static_cast<std::shared_ptr<TApartment>*>(param));
  delete static_cast<std::shared_ptr<TApartment>*>(param);
  const HRESULT ole = OleInitialize(nullptr);
  tApartment = self.get();
  {
    std::lock_guard<std::mutex> guard(gLock);
    self->ThreadId = GetCurrentThreadId();
    self->Dispatcher = TDispatcher::ForCurrentThread();
  }
  gStarted.notify_all();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  tApartment = nullptr;
  self.reset();
  if (SUCCEEDED(ole)) OleUninitialize();
  FreeLibraryAndExitThread(HostingModule(), 0);
  return 0;
}

std::shared_ptr<TApartment> RunningApartment() {
  std::unique_lock<std::mutex> guard(gLock);
  if (!gCurrent || gCurrent->Ending) {
    auto apartment = std::make_shared<TApartment>();
    // The thread's own reference on the module: released by FreeLibraryAndExitThread as it ends.
    HMODULE pinned = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ApartmentMain),
                            &pinned))
      throw Exception("Cannot hold the library for its apartment thread");
    auto* param = new std::shared_ptr<TApartment>(apartment);
    HANDLE thread = CreateThread(nullptr, 0, &ApartmentMain, param, 0, nullptr);
    if (!thread) {
      delete param;
      FreeLibrary(pinned);
      throw Exception("Cannot start the apartment thread");
    }
    CloseHandle(thread);
    gCurrent = apartment;
  }
  std::shared_ptr<TApartment> apartment = gCurrent;
  gStarted.wait(guard, [&] { return apartment->Dispatcher != nullptr; });
  return apartment;
}

} // namespace

bool CallerInMultithreadedApartment() {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  if (FAILED(CoGetApartmentType(&type, &qualifier))) return false;
  return type == APTTYPE_MTA;
}

bool OnApartmentThread() { return tApartment != nullptr; }

void RunOnApartment(const std::function<void()>& fn) {
  if (OnApartmentThread()) {
    fn();
    return;
  }
  RunningApartment()->Dispatcher->Synchronize(fn);
}

void EnterApartment() {
  if (tApartment) ++tApartment->Users;
}

void LeaveApartment() {
  if (!tApartment || --tApartment->Users > 0) return;
  {
    std::lock_guard<std::mutex> guard(gLock);
    tApartment->Ending = true;
    if (gCurrent.get() == tApartment) gCurrent.reset();
  }
  // The loop ends once the control that left has returned to it.
  PostQuitMessage(0);
}

} // namespace tavrel
