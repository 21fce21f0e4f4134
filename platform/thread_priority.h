// The operating-system part of thread priorities. Private to the platform layer.
#pragma once

#include <cstdint>

#include "platform/thread.h"

namespace tavrel {

// The system's id of the calling thread (never 0).
std::uintptr_t CurrentOsThreadId();
// Best effort: a refusal (an unprivileged raise, a thread that has just ended) is ignored.
void SetOsThreadPriority(std::uintptr_t osThreadId, TThreadPriority priority);

} // namespace tavrel
