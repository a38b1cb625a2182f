// Calendar arithmetic and the text forms of dates, times and timestamps.
//
// Dates are day numbers with day 1 = 0001-01-01 (proleptic Gregorian
// calendar), times are milliseconds since midnight, and timestamps are
// day number x 86,400,000 + milliseconds of the day. The text forms do not
// depend on the user's regional settings:
//   date       yyyy-mm-dd (reading accepts any integer widths: 2010-5-3)
//   time       hh:mm[:ss[.z]] in 24-hour form; reading also accepts AM or PM
//              anywhere in the text (12 AM is hour 0)
//   timestamp  date, blank, time
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cairn {

struct TCivilDate {
  int Year = 1;
  unsigned Month = 1;
  unsigned Day = 1;
};

// Day number of a valid calendar date (years 1-9999); nullopt otherwise.
std::optional<std::int32_t> DayNumberOf(int year, unsigned month, unsigned day);
// Day numbers of 0001-01-01 and 9999-12-31.
constexpr std::int32_t kFirstDayNumber = 1;
constexpr std::int32_t kLastDayNumber = 3'652'059;
TCivilDate CivilDateOf(std::int32_t dayNumber);

// 1 = Monday ... 7 = Sunday.
int IsoDayOfWeek(std::int32_t dayNumber);
// 1 for January 1st.
int DayOfYear(std::int32_t dayNumber);
// ISO 8601 week number (1-53); the first week holds the year's first
// Thursday.
int IsoWeek(std::int32_t dayNumber);

// Day number and time of day of a timestamp (the time is always 0 to
// 86,399,999, also for timestamps before day 0). Timestamps millions of
// days away from the calendar are held at +-4,000,000 days.
std::int32_t TimeStampDay(double timestamp);
std::int32_t TimeStampTime(double timestamp);
double MakeTimeStampValue(std::int32_t dayNumber, std::int32_t milliseconds);

std::string DateToText(std::int32_t dayNumber);
std::string TimeToText(std::int32_t milliseconds);
std::string TimeStampToText(double timestamp);

std::optional<std::int32_t> DateFromText(std::string_view text);
std::optional<std::int32_t> TimeFromText(std::string_view text);
std::optional<double> TimeStampFromText(std::string_view text);

// The local date and time of the moment.
std::int32_t CurrentDate();
std::int32_t CurrentTime();
double CurrentTimeStamp();

}  // namespace cairn
