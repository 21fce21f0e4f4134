/*
 * Reads Windows' millisecond uptime counter, which wraps after about 49.7 days.
 */
#include "platform/tick.h"

#include <windows.h>

namespace tavrel {

TTick GetTickCount32() { return static_cast<TTick>(::GetTickCount()); }

} // namespace tavrel
