/*
 * Turns calendar dates, times of day and timestamps into plain numbers and back, and reads and
 * writes their text forms. Calendar work goes through the sys_days type of std::chrono, shifted by
 * kDayZero, so leap years and month lengths come from the library. TimeStampDay and TimeStampTime
 * both split a timestamp through ClampedDay and so agree on where the day begins. The text readers
 * return nullopt for what they reject, and TimeStampFromText is put together from the date and
 * time readers.
 */
#include "db/types/date_time.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "db/types/sql_value.h"

namespace cairn {
namespace {

using namespace std::chrono;

// This is 0000-12-31, the day before 0001-01-01, so that adding day number 1 lands on the first
// calendar day.
const sys_days kDayZero = sys_days{year{1} / January / 1} - days{1};

sys_days SysDaysOf(std::int32_t dayNumber) {
  return kDayZero + days{dayNumber};
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Splits `s` at `sep` into unsigned integers of any width; false on anything
// that is not digits.
bool ReadNumbers(std::string_view s, char sep, std::vector<long>& out) {
  out.clear();
  while (true) {
    std::size_t end = s.find(sep);
    std::string_view part = s.substr(0, end);
    // At most nine digits keep the value below 2^31, so it fits even where long has 32 bits. An
    // empty part fails too, which rejects 10::30 and a trailing separator.
    if (part.empty() || part.size() > 9) return false;
    long v = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (ec != std::errc() || ptr != part.data() + part.size() || v < 0) return false;
    out.push_back(v);
    if (end == std::string_view::npos) return true;
    s.remove_prefix(end + 1);
  }
}

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

}  // namespace

std::optional<std::int32_t> DayNumberOf(int y, unsigned m, unsigned d) {
  if (y < 1 || y > 9999) return std::nullopt;
  year_month_day ymd{year{y}, month{m}, day{d}};
  // ok() knows the length of each month: 2023-02-29 gives nullopt, 2024-02-29 a day number.
  if (!ymd.ok()) return std::nullopt;
  return static_cast<std::int32_t>((sys_days{ymd} - kDayZero).count());
}

TCivilDate CivilDateOf(std::int32_t dayNumber) {
  year_month_day ymd{SysDaysOf(dayNumber)};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day())};
}

int IsoDayOfWeek(std::int32_t dayNumber) {
  return static_cast<int>(weekday{SysDaysOf(dayNumber)}.iso_encoding());
}

int DayOfYear(std::int32_t dayNumber) {
  sys_days d = SysDaysOf(dayNumber);
  year_month_day ymd{d};
  return static_cast<int>((d - sys_days{ymd.year() / January / 1}).count()) + 1;
}

int IsoWeek(std::int32_t dayNumber) {
  // The week belongs to the year of its Thursday.
  sys_days d = SysDaysOf(dayNumber);
  // Friday 2021-01-01 has ISO day 5, so its Thursday is 2020-12-31. That lies 365 days after
  // 2020-01-01, and 365 / 7 + 1 gives week 53.
  sys_days thursday = d + days{4 - IsoDayOfWeek(dayNumber)};
  year_month_day ymd{thursday};
  return static_cast<int>((thursday - sys_days{ymd.year() / January / 1}).count()) / 7 + 1;
}

namespace {
// Timestamps far outside the calendar (reachable by arithmetic) are held to
// this many days either side of day 0, so that every conversion stays
// defined; such days are rejected wherever a real date is needed.
constexpr double kTimeStampDayLimit = 4'000'000;

double ClampedDay(double timestamp) {
  if (!(timestamp == timestamp)) return 0;  // NaN
  // Rounding down instead of towards zero puts -1 ms on day -1, which leaves TimeStampTime the
  // time 86,399,999.
  double day = std::floor(timestamp / kMillisecondsPerDay);
  return std::clamp(day, -kTimeStampDayLimit, kTimeStampDayLimit);
}
}  // namespace

std::int32_t TimeStampDay(double timestamp) {
  // Casting a double outside the int32 range is undefined, so the clamp has to come first.
  return static_cast<std::int32_t>(ClampedDay(timestamp));
}

std::int32_t TimeStampTime(double timestamp) {
  if (!(timestamp == timestamp)) return 0;
  double day = ClampedDay(timestamp);
  double ms = std::round(timestamp - day * kMillisecondsPerDay);
  // 86,399,999.7 rounds to a full day and is held at the last millisecond, because TimeStampDay
  // does not move on to the next day. Beyond the day limit the difference can be huge or negative,
  // and the two bounds catch that as well.
  if (ms >= kMillisecondsPerDay) ms = kMillisecondsPerDay - 1;
  if (ms < 0) ms = 0;
  return static_cast<std::int32_t>(ms);
}

// For calendar days the result stays below about 3.2e14, well under 2^53, so a double holds each
// millisecond exactly.
double MakeTimeStampValue(std::int32_t dayNumber, std::int32_t milliseconds) {
  return static_cast<double>(dayNumber) * kMillisecondsPerDay + milliseconds;
}

std::string DateToText(std::int32_t dayNumber) {
  TCivilDate c = CivilDateOf(dayNumber);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", c.Year, c.Month, c.Day);
  return buf;
}

// The digits after the dot are a plain count of milliseconds, not a decimal fraction: 1005 gives
// 00:00:01.5, and TimeFromText reads that .5 as 5 ms.
std::string TimeToText(std::int32_t ms) {
  int h = ms / 3'600'000, m = ms / 60'000 % 60, s = ms / 1000 % 60, z = ms % 1000;
  char buf[32];
  if (s == 0)
    std::snprintf(buf, sizeof buf, "%02d:%02d", h, m);
  else if (z == 0)
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, m, s);
  else
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%d", h, m, s, z);
  return buf;
}

std::string TimeStampToText(double timestamp) {
  return DateToText(TimeStampDay(timestamp)) + " " + TimeToText(TimeStampTime(timestamp));
}

std::optional<std::int32_t> DateFromText(std::string_view text) {
  std::vector<long> n;
  if (!ReadNumbers(Trim(text), '-', n) || n.size() != 3) return std::nullopt;
  return DayNumberOf(static_cast<int>(n[0]), static_cast<unsigned>(n[1]),
                     static_cast<unsigned>(n[2]));
}

std::optional<std::int32_t> TimeFromText(std::string_view text) {
  std::string s(text);
  // AM or PM may stand anywhere; take it out and remember it.
  int half = 0;  // 0 none, 1 AM, 2 PM
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    char a = Upper(s[i]), b = Upper(s[i + 1]);
    if ((a == 'A' || a == 'P') && b == 'M') {
      if (half != 0) return std::nullopt;
      half = a == 'A' ? 1 : 2;
      s.erase(i, 2);
      // The rest of the text has moved left, so the same index must be looked at again. At i = 0
      // the unsigned index wraps round and ++i brings it back to 0.
      --i;
    }
  }
  std::string_view rest = Trim(s);
  std::string_view millis;
  bool hasMillis = false;
  if (std::size_t dot = rest.find('.'); dot != std::string_view::npos) {
    hasMillis = true;
    millis = rest.substr(dot + 1);
    rest = rest.substr(0, dot);
  }
  std::vector<long> n;
  if (!ReadNumbers(rest, ':', n) || n.size() < 2 || n.size() > 3) return std::nullopt;
  long h = n[0], m = n[1], sec = n.size() > 2 ? n[2] : 0, z = 0;
  if (hasMillis) {
    std::vector<long> zs;
    // Milliseconds are accepted only after seconds, so 10:30.5 is rejected.
    if (n.size() != 3 || !ReadNumbers(millis, ':', zs) || zs.size() != 1 || zs[0] > 999)
      return std::nullopt;
    z = zs[0];
  }
  if (half != 0) {
    if (h < 1 || h > 12) return std::nullopt;
    // Hour 12 counts as 0 before the PM shift: 12 AM becomes 0, 12 PM becomes 12, and 1:30 PM
    // becomes 13:30, or 48,600,000 ms.
    if (h == 12) h = 0;
    if (half == 2) h += 12;
  }
  if (h > 23 || m > 59 || sec > 59) return std::nullopt;
  return static_cast<std::int32_t>(((h * 60 + m) * 60 + sec) * 1000 + z);
}

std::optional<double> TimeStampFromText(std::string_view text) {
  std::string_view t = Trim(text);
  std::size_t blank = t.find(' ');
  std::string_view first = t.substr(0, blank);
  // A colon in the first word means there is no date. The whole text goes to TimeFromText, since
  // AM or PM may follow a blank, and the time is placed on day 0.
  if (first.find(':') != std::string_view::npos) {
    auto time = TimeFromText(t);
    if (!time) return std::nullopt;
    return MakeTimeStampValue(0, *time);
  }
  auto date = DateFromText(first);
  if (!date) return std::nullopt;
  if (blank == std::string_view::npos) return MakeTimeStampValue(*date, 0);
  auto time = TimeFromText(t.substr(blank + 1));
  if (!time) return std::nullopt;
  return MakeTimeStampValue(*date, *time);
}

namespace {
struct TLocalNow {
  std::int32_t Day;
  std::int32_t Ms;
};

TLocalNow LocalNow() {
  // Day and milliseconds come from this one clock reading, so they belong to the same moment.
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  auto day = DayNumberOf(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                         static_cast<unsigned>(tm.tm_mday));
  return {day.value_or(1),
          static_cast<std::int32_t>(((tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec) * 1000 + ms)};
}
}  // namespace

std::int32_t CurrentDate() {
  return LocalNow().Day;
}
std::int32_t CurrentTime() {
  return LocalNow().Ms;
}
double CurrentTimeStamp() {
  // One LocalNow call keeps day and time together. Separate calls of CurrentDate and CurrentTime
  // read the clock twice and can fall on either side of midnight.
  TLocalNow n = LocalNow();
  return MakeTimeStampValue(n.Day, n.Ms);
}

}  // namespace cairn
