/*
 * Reads the local clock once and joins date and time into one TDateTime.
 */
#include <windows.h>

#include "platform/datetime.h"

namespace tavrel {

TDateTime Now() {
  SYSTEMTIME st;
  ::GetLocalTime(&st);
  return EncodeDate(st.wYear, st.wMonth, st.wDay) + EncodeTime(st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
}

} // namespace tavrel
