#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tavrel {

std::uintptr_t CurrentOsThreadId() { return static_cast<std::uintptr_t>(::syscall(SYS_gettid)); }

void SetOsThreadPriority(std::uintptr_t osThreadId, TThreadPriority priority) {
  // Linux keeps a nice value per thread (PRIO_PROCESS with a thread id). Lowering is always allowed;
  // raising, and returning to normal after a lowering, need privileges and fail quietly otherwise.
  static constexpr int kNice[] = {19, 10, 5, 0, -5, -10, -20};
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(osThreadId), kNice[static_cast<int>(priority)]);
}

} // namespace tavrel
