/*
 * Renders an automation date as UTF-8 text in the user's locale.
 */
#include "demo/date_text.h"

#include <cmath>

#include "demo/wide_text.h"

namespace tavrel::demo {

std::string DateTimeText(DATE value) {
  SYSTEMTIME time = {};
  // A value outside the range of automation dates gives "".
  if (!VariantTimeToSystemTime(value, &time)) return "";
  wchar_t date[128] = L"", clock[128] = L"";
  GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, date, 128);
  std::wstring text = date;
  // A DATE's fraction is the time of day: 45000.0 shows the date alone, 45000.5 adds noon.
  const bool midnight = time.wHour == 0 && time.wMinute == 0 && time.wSecond == 0;
  if (!midnight) {
    GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &time, nullptr, clock, 128);
    text += L" ";
    text += clock;
  }
  return Utf8(text);
}

} // namespace tavrel::demo
