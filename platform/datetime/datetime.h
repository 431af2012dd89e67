// Date-times of the machine's current time zone, to the second.
//
// Distinct objects: safe. Shared objects: unsafe.
#ifndef TOLVANE_PLATFORM_DATETIME_DATETIME_H_
#define TOLVANE_PLATFORM_DATETIME_DATETIME_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

struct DateTime {
  int year = 1970;
  int month = 1;   // 1-12
  int day = 1;     // 1-31
  int hour = 0;    // 0-23
  int minute = 0;  // 0-59
  int second = 0;  // 0-59

  // The current local time.
  static DateTime Now();
  // Local time of seconds since the Unix epoch, and back.
  static DateTime FromUnix(int64_t seconds);
  int64_t ToUnix() const;

  // "yyyy-MM-dd HH:mm:ss".
  std::string ToText() const;

  // Reads the beginning of `text` with the first of "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm"
  // and "yyyy-MM-dd" that matches: exact digit counts, fields within their calendar ranges
  // (leap years included). Whatever follows the match is ignored. nullopt when none matches.
  static std::optional<DateTime> Parse(std::string_view text);

  friend bool operator==(const DateTime&, const DateTime&) = default;
  friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

}  // namespace tolvane

#endif  // TOLVANE_PLATFORM_DATETIME_DATETIME_H_
