// The automation date: days since 30 December 1899 as a double, the fraction being the time of
// day, always local time. 0 means "none" wherever the EMI layer uses it.
#pragma once

namespace tavrel {

using TDateTime = double;

// Valid dates are years 1..9999; valid times are 0..23:0..59:0..59.0..999.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);
// As above, raising EConvertError on an invalid date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);

// A negative value keeps its integer part as the date and the magnitude of its fraction as the time
// (-1.25 is 29 December 1899, 06:00). Values outside years 1..9999, NaN and infinities decode to zeros.
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& minute, int& second, int& msec);

// The current local date and time, to the millisecond.
TDateTime Now();

} // namespace tavrel
