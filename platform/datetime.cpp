/*
 * Turns calendar dates and clock times into automation-date doubles and back, working on whole
 * days and milliseconds in between. Encoding validates first, then counts days with DaysFromCivil
 * or adds up milliseconds, and the throwing forms wrap the Try forms. Decoding sends the value
 * through SplitDateTime, so DecodeDate and DecodeTime round alike and agree on the day near
 * midnight.
 */
#include "platform/datetime.h"

#include <cmath>

#include "platform/exceptions.h"

namespace tavrel {

namespace {

constexpr long long kMSecsPerDay = 86400000;
// Day 0 of the automation date (1899-12-30) counted from 1970-01-01.
constexpr long long kUnixEpochOffset = -25569;
// 0001-01-01 and 10000-01-01 as automation days: the decodable range.
constexpr long long kFirstDay = -693593;
constexpr long long kEndDay = 2958466;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days between 1970-01-01 and the given proleptic Gregorian date (H. Hinnant's civil calendar algorithm).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day comes last.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe 135080: 4 * 146097 + 135080 - 719468
  // = 0.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Inverse of DaysFromCivil: day 0 gives era 4, yoe 369, doy 306 and mp 10, hence 1 January, and
// the year lent to January and February is added back.
void CivilFromDays(long long z, int& year, int& month, int& day) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2));
  month = static_cast<int>(m);
  day = static_cast<int>(d);
}

// Splits a value into its day number and milliseconds of the day. A negative value keeps its integer
// part as the day and its fraction's magnitude as the time: -1.25 is 1899-12-29 06:00. Rounding to the
// millisecond first lets 0.9999999999 read as the next midnight rather than 23:59:59.999.
bool SplitDateTime(TDateTime dt, long long& days, long long& msOfDay) {
  // The lower bound lies a day early because the division below truncates toward zero: -693593.5
  // is still noon of the first day. Testing before llround also keeps out NaN and values too large
  // for it.
  if (!std::isfinite(dt) || dt <= static_cast<double>(kFirstDay - 1) || dt >= static_cast<double>(kEndDay))
    return false;
  const long long ms = std::llround(dt * static_cast<double>(kMSecsPerDay));
  days = ms / kMSecsPerDay;
  msOfDay = ms % kMSecsPerDay;
  if (msOfDay < 0) msOfDay = -msOfDay;
  // Rounding may have carried a value just inside the bounds onto an excluded day, hence the
  // second check.
  return days >= kFirstDay && days < kEndDay;
}

} // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  // The month is tested before DaysInMonth uses it as an index; on refusal result keeps its old
  // value.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return false;
  result = static_cast<TDateTime>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                                  kUnixEpochOffset);
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
    return false;
  const long long ms = ((hour * 60LL + minute) * 60 + second) * 1000 + msec;
  // 06:00 is 21600000 ms, so 0.25; the result stays below 1.
  result = static_cast<TDateTime>(ms) / static_cast<TDateTime>(kMSecsPerDay);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime result;
  if (!TryEncodeDate(year, month, day, result)) throw EConvertError("Invalid argument to date encode");
  return result;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime result;
  if (!TryEncodeTime(hour, minute, second, msec, result)) throw EConvertError("Invalid argument to time encode");
  return result;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
  long long days, msOfDay;
  if (!SplitDateTime(dt, days, msOfDay)) {
    year = month = day = 0;
    return;
  }
  CivilFromDays(days + kUnixEpochOffset, year, month, day);
}

void DecodeTime(TDateTime dt, int& hour, int& minute, int& second, int& msec) {
  long long days, msOfDay;
  if (!SplitDateTime(dt, days, msOfDay)) {
    // The same zeros as midnight: only DecodeDate, with its year 0, tells a refused value apart.
    hour = minute = second = msec = 0;
    return;
  }
  msec = static_cast<int>(msOfDay % 1000);
  second = static_cast<int>(msOfDay / 1000 % 60);
  minute = static_cast<int>(msOfDay / 60000 % 60);
  hour = static_cast<int>(msOfDay / 3600000);
}

} // namespace tavrel
