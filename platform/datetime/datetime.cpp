/*
 * Converts DateTime values to and from Unix seconds through the C library's local-time functions,
 * formats them as fixed-width text and parses the three text forms. Parse checks the date strictly
 * with the calendar helpers. It then adds time fields only when they are well formed, and
 * otherwise keeps midnight or the fields already read.
 */
#include "platform/datetime/datetime.h"

#include <cstdio>
#include <ctime>

namespace tolvane {
namespace {

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // kDays is indexed 0 to 11, so m must be 1 to 12. February gives 29 in a leap year such as 2024
  // or 2000, and 28 in 1900, which is divisible by 100 but not by 400.
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Reads exactly `n` digits at text[pos]; -1 when they are not all digits.
int Digits(std::string_view text, size_t pos, size_t n) {
  // A read past the end counts as not digits, so text that is too short fails here.
  if (pos + n > text.size()) return -1;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

}  // namespace

DateTime DateTime::Now() { return FromUnix(static_cast<int64_t>(std::time(nullptr))); }

DateTime DateTime::FromUnix(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // localtime_r fills tm in the machine's zone; tm_year counts from 1900 and tm_mon from 0, hence
  // the offsets.
  localtime_r(&t, &tm);
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

int64_t DateTime::ToUnix() const {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A tm_isdst of -1 lets mktime decide from the zone whether summer time applies.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

std::string DateTime::ToText() const {
  char buf[32];
  // Fixed widths turn year 2024, month 9, day 20, 3:04:05 into "2024-09-20 03:04:05", 19
  // characters.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                second);
  return buf;
}

std::optional<DateTime> DateTime::Parse(std::string_view text) {
  DateTime d;
  d.year = Digits(text, 0, 4);
  d.month = Digits(text, 5, 2);
  d.day = Digits(text, 8, 2);
  // Digits returns -1 on failure, so year < 1 rejects a missing or malformed year and also year
  // 0000; a bad month or day (-1) is caught on the next line.
  if (d.year < 1 || text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > DaysInMonth(d.year, d.month))
    return std::nullopt;
  // "yyyy-MM-dd HH:mm:ss", then "yyyy-MM-dd HH:mm"; a date alone is midnight.
  if (text.size() >= 16 && text[10] == ' ' && text[13] == ':') {
    int h = Digits(text, 11, 2), m = Digits(text, 14, 2);
    // An out-of-range hour or minute leaves the time at midnight instead of failing, so "24:00:00"
    // gives 00:00:00.
    if (h >= 0 && h <= 23 && m >= 0 && m <= 59) {
      d.hour = h;
      d.minute = m;
      if (text.size() >= 19 && text[16] == ':') {
        int s = Digits(text, 17, 2);
        // Bad seconds keep the hour and minute already read, with second left at 0.
        if (s >= 0 && s <= 59) d.second = s;
      }
    }
  }
  return d;
}

}  // namespace tolvane
