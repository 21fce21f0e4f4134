/*
 * Gives the calling thread's Windows id and sets a thread's priority from such an id, opening a
 * handle for just the length of the call.
 */
#include "platform/thread_priority.h"

#include <windows.h>

namespace tavrel {
namespace {

struct TThreadHandle {
  HANDLE Handle;
  explicit TThreadHandle(HANDLE h) : Handle(h) {}
  ~TThreadHandle() {
    if (Handle) CloseHandle(Handle);
  }
  TThreadHandle(const TThreadHandle&) = delete;
  TThreadHandle& operator=(const TThreadHandle&) = delete;
};

} // namespace

std::uintptr_t CurrentOsThreadId() { return GetCurrentThreadId(); }

void SetOsThreadPriority(std::uintptr_t osThreadId, TThreadPriority priority) {
  // Indexed by the enum's numeric value, so the order here has to follow TThreadPriority's.
  static constexpr int kLevel[] = {THREAD_PRIORITY_IDLE,   THREAD_PRIORITY_LOWEST,  THREAD_PRIORITY_BELOW_NORMAL,
                                   THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                                   THREAD_PRIORITY_TIME_CRITICAL};
  const TThreadHandle thread(OpenThread(THREAD_SET_INFORMATION, FALSE, static_cast<DWORD>(osThreadId)));
  // A thread that cannot be opened, for instance because it has ended, is passed over silently.
  if (thread.Handle) SetThreadPriority(thread.Handle, kLevel[static_cast<int>(priority)]);
}

} // namespace tavrel
