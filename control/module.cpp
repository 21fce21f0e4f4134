/*
 * Finds the handle and file name of the module this code runs in, and keeps the server's count in
 * one atomic, without a lock.
 */
#include "control/module.h"

#include <atomic>

namespace tavrel {

namespace {
std::atomic<LONG> gServerLocks{0};  // objects alive plus factory locks; any thread
} // namespace

HMODULE ThisModule() {
  static const HMODULE module = [] {
    HMODULE m = nullptr;
    // Any address inside the module identifies it. Its reference count stays as it was, so the
    // cached handle does not pin the library.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &m);
    return m;
  }();
  return module;
}

std::wstring ThisModuleFileName() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(ThisModule(), path.data(), static_cast<DWORD>(path.size()));
    // A name that was cut off returns the buffer size: 300 characters against 260 give 260, then
    // 300 against 520. A failure returns 0, hence an empty name.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

void ServerLock() { gServerLocks.fetch_add(1, std::memory_order_relaxed); }
void ServerUnlock() { gServerLocks.fetch_sub(1, std::memory_order_acq_rel); }
LONG ServerLockCount() { return gServerLocks.load(std::memory_order_acquire); }

} // namespace tavrel
