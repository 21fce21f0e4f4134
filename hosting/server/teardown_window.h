// The thread's teardown window: a message-only window on which an object whose last reference went
// while code beneath it was still running (an engine event on any thread, a timer tick, the engine's
// hand-off) is destroyed later, on the thread that made it, once that code has returned. The
// destruction runs the next time the thread pumps its Win32 messages (any ordinary message loop).
//
// Thread contract: AcquireTeardownWindow and ReleaseTeardownWindow on the window's own thread, in
// pairs; PostTeardown from any thread.
#pragma once

#include <windows.h>

namespace tavrel {

using TTeardownFn = void (*)(void* object);

// This thread's teardown window, made by the first acquirer and destroyed with the last release.
// Raises Exception when the window cannot be made.
HWND AcquireTeardownWindow();
void ReleaseTeardownWindow();

// Queues fn(object) on the window's thread. False when that thread no longer runs its window.
bool PostTeardown(HWND window, TTeardownFn fn, void* object);

} // namespace tavrel
