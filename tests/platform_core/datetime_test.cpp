/*
 * Checks that dates and times survive the trip to TDateTime and back, a double that counts days
 * from 30 December 1899 and holds the time of day as its fraction. Two helpers decode a value into
 * a struct, which the tests compare with what was encoded. Encoding refuses bad fields, while
 * decoding an out-of-range value gives zeros.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/datetime.h"
#include "platform/exceptions.h"

namespace tavrel {
namespace {

struct TDate {
  int Year, Month, Day;
};

TDate Date(TDateTime dt) {
  // Starts at -1 so that the zeros expected for out-of-range values must have been written by
  // DecodeDate.
  TDate d{-1, -1, -1};
  DecodeDate(dt, d.Year, d.Month, d.Day);
  return d;
}

struct TTime {
  int Hour, Minute, Second, MSec;
};

TTime Time(TDateTime dt) {
  TTime t{-1, -1, -1, -1};
  DecodeTime(dt, t.Hour, t.Minute, t.Second, t.MSec);
  return t;
}

TEST(DateTime, KnownDays) {
  // Whole days are exact in a double, so plain equality will do. 1 January 1900 is 2 and 1 March
  // is 61, that is 2 + 31 + 28: 1900 has no 29 February.
  struct TCase {
    TDate D;
    double Days;
  } cases[] = {
      {{1899, 12, 30}, 0},       {{1899, 12, 29}, -1},      {{1900, 1, 1}, 2},
      {{1900, 3, 1}, 61},        {{2000, 1, 1}, 36526},     {{2000, 2, 29}, 36585},
      {{1, 1, 1}, -693593},      {{9999, 12, 31}, 2958465},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeDate(c.D.Year, c.D.Month, c.D.Day), c.Days) << c.D.Year << "-" << c.D.Month << "-" << c.D.Day;
    const TDate back = Date(c.Days);
    EXPECT_EQ(back.Year, c.D.Year);
    EXPECT_EQ(back.Month, c.D.Month);
    EXPECT_EQ(back.Day, c.D.Day);
  }
}

TEST(DateTime, DateRoundTripOverTheWholeRange) {
  // Steps of 7 still meet both kinds of century, 400 (leap) and 1800 (not); 28 is the last day
  // that every month has.
  for (int year = 1; year <= 9999; year += 7) {
    for (int month = 1; month <= 12; ++month) {
      for (int day : {1, 15, 28}) {
        const TDate d = Date(EncodeDate(year, month, day));
        ASSERT_TRUE(d.Year == year && d.Month == month && d.Day == day) << year << "-" << month << "-" << day;
      }
    }
  }
}

TEST(DateTime, TimeRoundTripWithDate) {
  const TTime times[] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {6, 30, 15, 500}, {12, 0, 0, 0}, {23, 59, 59, 999}};
  // A double gets coarser as the day number grows: near 2958465 its step is about 0.04 ms, still
  // fine enough to keep milliseconds apart.
  for (const TDateTime day : {EncodeDate(1899, 12, 30), EncodeDate(2024, 2, 29), EncodeDate(9999, 12, 31)}) {
    for (const auto& t : times) {
      // Plain addition works because these days are zero or positive; before day 0 the time is
      // subtracted instead, as -1.25 for 06:00 shows.
      const TDateTime dt = day + EncodeTime(t.Hour, t.Minute, t.Second, t.MSec);
      const TTime back = Time(dt);
      EXPECT_TRUE(back.Hour == t.Hour && back.Minute == t.Minute && back.Second == t.Second && back.MSec == t.MSec)
          << dt;
      EXPECT_EQ(Date(dt).Day, Date(day).Day) << dt;
    }
  }
}

TEST(DateTime, NegativeValuesKeepTheDateAndTheFractionsMagnitude) {
  // -1.25: the day before day 0, at 06:00 (not 18:00 two days before).
  EXPECT_EQ(Date(-1.25).Day, 29);
  EXPECT_EQ(Time(-1.25).Hour, 6);
  // Between -1 and 0 lies day 0 again.
  EXPECT_EQ(Date(-0.5).Day, 30);
  EXPECT_EQ(Time(-0.5).Hour, 12);
}

TEST(DateTime, DecodeRoundsToTheMillisecond) {
  // 1e-11 of a day is less than 0.001 ms, so the time rounds up to midnight. The carry must reach
  // the date too, or it would read 31 December 1999 at 00:00.
  const TDateTime almostMidnight = EncodeDate(2000, 1, 1) - 1e-11;
  EXPECT_EQ(Date(almostMidnight).Year, 2000);
  const TTime t = Time(almostMidnight);
  EXPECT_TRUE(t.Hour == 0 && t.Minute == 0 && t.Second == 0 && t.MSec == 0);
  // A value whose binary form lies just below a whole millisecond still reads that millisecond.
  EXPECT_EQ(Time(EncodeTime(10, 20, 30, 7)).MSec, 7);
}

TEST(DateTime, OutOfRangeDecodesToZeros) {
  for (const double bad : {-700000.0, 3000000.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()}) {
    const TDate d = Date(bad);
    EXPECT_TRUE(d.Year == 0 && d.Month == 0 && d.Day == 0) << bad;
    const TTime t = Time(bad);
    EXPECT_TRUE(t.Hour == 0 && t.Minute == 0 && t.Second == 0 && t.MSec == 0) << bad;
  }
}

TEST(DateTime, InvalidDatesAndTimes) {
  const TDate badDates[] = {{2023, 2, 31}, {2023, 2, 29}, {1900, 2, 29}, {2023, 13, 1}, {2023, 0, 1},
                            {2023, 4, 31}, {2023, 1, 0},  {0, 1, 1},     {10000, 1, 1}};
  for (const auto& d : badDates) {
    // A value to recognise: a failed call must leave the output as it was.
    TDateTime result = 123.0;
    EXPECT_FALSE(TryEncodeDate(d.Year, d.Month, d.Day, result)) << d.Year << "-" << d.Month << "-" << d.Day;
    EXPECT_EQ(result, 123.0);
    EXPECT_THROW(EncodeDate(d.Year, d.Month, d.Day), EConvertError);
  }
  TDateTime leap;
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, leap));

  const TTime badTimes[] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}, {0, 0, 0, -1}};
  for (const auto& t : badTimes) {
    TDateTime result = 123.0;
    EXPECT_FALSE(TryEncodeTime(t.Hour, t.Minute, t.Second, t.MSec, result)) << t.Hour << ":" << t.Minute;
    EXPECT_EQ(result, 123.0);
    EXPECT_THROW(EncodeTime(t.Hour, t.Minute, t.Second, t.MSec), EConvertError);
  }
}

TEST(DateTime, NowIsAPlausibleLocalDate) {
  // A value out of range would decode to year 0 and fail the first check.
  const TDate d = Date(Now());
  EXPECT_GE(d.Year, 2020);
  EXPECT_LE(d.Year, 9999);
}

} // namespace
} // namespace tavrel
