// The thread's parking window: a hidden top-level window that holds control windows no container
// has taken. Made when the thread's first control window needs it, destroyed with its last one.
#pragma once

#include <windows.h>

namespace tavrel {

// Raises Exception when the window cannot be made.
HWND AcquireParkingWindow();
void ReleaseParkingWindow();

} // namespace tavrel
