/*
 * Builds and refreshes the status page's key/value rows. Update clears the list and appends one
 * row for each key of kStatusKeys, reading each figure from the StatusSource just before its row
 * is added. AutoUpdate finds the rows that change (two by position, the rest by key through
 * FindIndex) and rewrites their values, and it falls back to Update when any of them is missing.
 * Both use the formatting helpers here and the kMemoryRows table, so the sixteen memory values
 * read the same either way. Each member asserts the baton is held, and FindIndex yields it between
 * rows.
 */
#include "portal/admin/status_report.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>

#include "platform/text/text.h"
#include "platform/threads/baton.h"

namespace tolvane::admin {
namespace {

// AutoUpdate addresses these rows by position, so they must be the first and third rows Update
// adds. The runtime and memory rows are sought by key instead.
constexpr int64_t kTimeRow = 0;
constexpr int64_t kSessionsRow = 2;
// These are the keys AutoUpdate seeks with FindIndex, so each must match an entry of kStatusKeys.
// kMemoryBlockKey is also tied to kFirstMemoryRow by the static_assert below.
constexpr std::string_view kMemoryUsedKey = "Runtime.MemoryUsed";
constexpr std::string_view kObjectCountKey = "Runtime.ObjectCount";
constexpr std::string_view kMemoryBlockKey = "Available Page File Memory";

constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};
constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

// The sixteen memory rows, the last rows of the report: Update adds them and AutoUpdate
// rewrites them from this one table, so both write the same text for the same figure.
constexpr size_t kFirstMemoryRow = 13;
using MemoryText = std::string (*)(const sysinfo::SystemMemory&, const sysinfo::ProcessMemory&);
using S = sysinfo::SystemMemory;
using P = sysinfo::ProcessMemory;

// Integer byte counts go through the same formatter as the MemoryUsed row, so 6LL << 30 gives
// "6144 MB".
std::string Bytes(int64_t n) { return StatusReport::FormatMemory(double(n)); }
// A counter the host may not keep: a 0 would read as a measured figure.
std::string Bytes(const std::optional<int64_t>& n) {
  return n ? Bytes(*n) : std::string(StatusReport::kNotAvailable);
}

// Entry k writes row kFirstMemoryRow + k, so the order here must follow kStatusKeys from
// "Available Page File Memory" on. The asserts below tie the count and the first key; each entry's
// position gives its row.
constexpr std::array<MemoryText, 16> kMemoryRows = {
    [](const S& s, const P&) { return Bytes(s.available_page_file); },
    [](const S& s, const P&) { return Bytes(s.available_physical); },
    [](const S& s, const P&) { return Bytes(s.available_virtual); },
    [](const S& s, const P&) { return FormatMemoryLoad(s.memory_load); },
    [](const S& s, const P&) { return Bytes(s.total_page_file); },
    [](const S& s, const P&) { return Bytes(s.total_physical); },
    [](const S& s, const P&) { return Bytes(s.total_virtual); },
    [](const S&, const P& p) { return std::to_string(p.page_fault_count); },
    [](const S&, const P& p) { return Bytes(p.peak_working_set_size); },
    [](const S&, const P& p) { return Bytes(p.working_set_size); },
    [](const S&, const P& p) { return Bytes(p.quota_peak_paged_pool_usage); },
    [](const S&, const P& p) { return Bytes(p.quota_paged_pool_usage); },
    [](const S&, const P& p) { return Bytes(p.quota_peak_non_paged_pool_usage); },
    [](const S&, const P& p) { return Bytes(p.quota_non_paged_pool_usage); },
    [](const S&, const P& p) { return Bytes(p.pagefile_usage); },
    [](const S&, const P& p) { return Bytes(p.peak_pagefile_usage); },
};
// 13 + 16 == 29, so the memory rows are the last rows of the report.
static_assert(kFirstMemoryRow + kMemoryRows.size() == kStatusKeys.size());
static_assert(kStatusKeys[kFirstMemoryRow] == kMemoryBlockKey);

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Counts years from March, so the leap day falls at the end of the year and January and February
  // belong to the previous year. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe
  // 135080, and 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  // Floors the division by 400 for negative years, because C++ division truncates toward zero.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// A month outside 1..12 gives "?" rather than indexing outside kMonths.
std::string MonthName(int month) { return month >= 1 && month <= 12 ? kMonths[month - 1] : "?"; }

// "1:06:08 PM".
std::string TwelveHourTime(const DateTime& at) {
  char buffer[32];
  // Hour 0 reads as 12 AM, hour 12 as 12 PM and hour 13 as 1 PM.
  const int hour = at.hour % 12 == 0 ? 12 : at.hour % 12;
  std::snprintf(buffer, sizeof buffer, "%d:%02d:%02d %s", hour, at.minute, at.second,
                at.hour < 12 ? "AM" : "PM");
  return buffer;
}

// "December 16, 2026".
std::string LongDate(const DateTime& at) {
  return MonthName(at.month) + " " + std::to_string(at.day) + ", " + std::to_string(at.year);
}

// Zero-pads the magnitude to at least `digits` and never truncates. 7 with 4 digits gives "0007",
// 100 with 2 gives "100" and -5 with 2 gives "-05".
std::string PadNumber(int64_t n, int digits) {
  std::string s = std::to_string(n < 0 ? -n : n);
  if (int(s.size()) < digits) s.insert(0, digits - s.size(), '0');
  return n < 0 ? "-" + s : s;
}

// A complete report has every row that the refresh writes.
struct RowPlaces {
  // -1 is FindIndex's not-found result, and AutoUpdate treats any -1 here as an incomplete report.
  int64_t memory_used = -1;
  int64_t object_count = -1;
  int64_t memory_block = -1;
};

}  // namespace

std::string FormatHostDateTime(const DateTime& at) {
  // Day 0 is a Thursday, so adding 11 (4 mod 7) maps it to index 4. The inner % 7 lies in -6..6,
  // so the sum stays positive for dates before 1970: 1969-12-31 is day -1, and (-1 + 11) % 7 = 3,
  // Wednesday.
  const int64_t weekday = ((DaysFromCivil(at.year, at.month, at.day) % 7) + 11) % 7;  // 0 = Sunday
  return std::string(kWeekdays[weekday]) + ", " + LongDate(at) + " " + TwelveHourTime(at);
}

std::string FormatLongDateTime(const DateTime& at, std::string_view zone) {
  std::string text = LongDate(at) + " at " + TwelveHourTime(at);
  // An empty zone, which LocalTimeZoneName returns on failure, leaves no trailing space.
  if (!zone.empty()) text.append(" ").append(zone);
  return text;
}

// Pads major to four digits and minor and bug to two without truncating, so {7, 1, 100, 123456789}
// gives "0007.01.100 (123456789)". The build is not padded.
std::string FormatVersion(const AppVersion& v) {
  return PadNumber(v.major, 4) + "." + PadNumber(v.minor, 2) + "." + PadNumber(v.bug, 2) + " (" +
         std::to_string(v.build) + ")";
}

// Works on decoded code points, so a multibyte letter becomes one "*" rather than one per byte.
std::string MaskProductKey(std::string_view key) {
  std::u32string chars = text::DecodeUtf8(key);
  for (char32_t& c : chars) {
    const bool ascii_alnum =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // A non-ASCII character counts as a letter only when its upper and lower case differ, so "é"
    // is masked while uncased symbols are kept.
    const bool cased_letter = c > 0x7F && text::SimpleUpper(c) != text::SimpleLower(c);
    if (ascii_alnum || cased_letter) c = U'*';
  }
  return text::EncodeUtf8(chars);
}

std::string FormatMemoryLoad(int64_t percent) {
  // The load as a fraction, written with a percent pattern: back to a whole percentage.
  return std::to_string(std::llround(double(percent) / 100.0 * 100.0)) + "%";
}

std::string StatusReport::FormatMemory(double bytes) {
  const char* unit = " Bytes";
  double value = bytes;
  // The negated comparison tests the unrounded value strictly. 1499.5 stays in Bytes and rounds to
  // "1500 Bytes", while 1500 becomes 1500 / 1024 = 1.46, shown as "1 KB". Negative counts are
  // below 1500, so they stay in Bytes.
  if (!(bytes < 1500)) {
    value = bytes / 1024;
    unit = " KB";
    if (!(value < 1500)) {
      value /= 1024;
      unit = " MB";
    }
  }
  double rounded = std::round(value);
  if (rounded == 0) rounded = 0;  // no "-0"
  char buffer[400];               // the largest double has 309 digits
  std::snprintf(buffer, sizeof buffer, "%.0f", rounded);
  return buffer + std::string(unit);
}

// Asks the C library for the zone abbreviation at that instant. It gives "" when the conversion
// fails or strftime writes nothing.
std::string LocalTimeZoneName(const DateTime& at) {
  const std::time_t t = std::time_t(at.ToUnix());
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return "";
  char buffer[64];
  return std::strftime(buffer, sizeof buffer, "%Z", &local) > 0 ? buffer : "";
}

void StatusReport::Update() {
  AssertBatonHeld();
  // Clearing first means a second Update leaves 29 rows, not 58, and drops any foreign rows.
  list_.RemoveAllRows();
  // The key comes from kStatusKeys at the same index as the row, so keys and rows stay aligned.
  // Rows are appended in order, so a throw from the source leaves exactly the rows before it.
  auto add = [&](size_t row, std::string value) {
    list_.AddRow({std::string(kStatusKeys[row]), std::move(value)});
  };
  add(0, FormatHostDateTime(source_.Now()));
  const DateTime start = source_.StartDate();
  // StartDate may throw before row 1 is added, which leaves only the time row.
  add(1, FormatLongDateTime(start, source_.TimeZoneName(start)));
  add(2, std::to_string(source_.SessionCount()));
  sysinfo::SystemInfo& system = source_.System();
  add(3, system.ComputerName());
  add(4, system.OSName());
  add(5, system.OSVersionString());
  // HostHeader and SecureSession both throw outside a browser session. The throw comes before row
  // 6 is added, leaving rows 0 to 5.
  const std::string host = source_.HostHeader();
  add(6, (source_.SecureSession() ? "https://" : "http://") + host);
  add(7, FormatVersion(source_.Version()));
  add(8, MaskProductKey(system.ProductKey()));
  add(9, system.CPUBrandString());
  add(10, std::to_string(system.ProcessorCount()));
  add(11, FormatMemory(double(system.MemoryUsed())));
  add(12, std::to_string(source_.ObjectCount()));
  // Each snapshot is read once and feeds all sixteen memory rows, so they describe the same
  // moment.
  const sysinfo::ProcessMemory process = system.ProcessMemoryInfo();
  const sysinfo::SystemMemory memory = system.SystemMemoryStatistics();
  for (size_t k = 0; k < kMemoryRows.size(); ++k)
    add(kFirstMemoryRow + k, kMemoryRows[k](memory, process));
}

void StatusReport::AutoUpdate() {
  AssertBatonHeld();
  // Each FindIndex may yield the baton, so the list can change between these searches.
  RowPlaces places{FindIndex(kMemoryUsedKey), FindIndex(kObjectCountKey),
                   FindIndex(kMemoryBlockKey)};
  // The report counts as complete when rows 0 and 2 exist for the positional writes, each sought
  // key was found, and the sixteen rows from the memory block fit in the list. With the block at
  // 13, 13 + 16 <= 29 holds, but a list cut to 20 rows fails it.
  const bool complete = list_.RowCount() > kSessionsRow && places.memory_used >= 0 &&
                        places.object_count >= 0 && places.memory_block >= 0 &&
                        places.memory_block + int64_t(kMemoryRows.size()) <= list_.RowCount();
  if (!complete) {
    try {
      // Update empties the list first, so a failing rebuild leaves only the rows it reached, and
      // the next tick tries again.
      Update();
    } catch (const std::exception&) {
      // Reported once, when the page opened; see the header.
    }
    return;
  }
  list_.SetCellTextAt(kTimeRow, 1, FormatHostDateTime(source_.Now()));
  list_.SetCellTextAt(kSessionsRow, 1, std::to_string(source_.SessionCount()));
  sysinfo::SystemInfo& system = source_.System();
  list_.SetCellTextAt(places.memory_used, 1, FormatMemory(double(system.MemoryUsed())));
  list_.SetCellTextAt(places.object_count, 1, std::to_string(source_.ObjectCount()));
  const sysinfo::ProcessMemory process = system.ProcessMemoryInfo();
  const sysinfo::SystemMemory memory = system.SystemMemoryStatistics();
  // Each write is an offset from the found block row, so a row inserted above it shifts every
  // memory row together.
  for (size_t k = 0; k < kMemoryRows.size(); ++k) {
    list_.SetCellTextAt(places.memory_block + int64_t(k), 1, kMemoryRows[k](memory, process));
  }
}

// Scans from the top, so with duplicate keys the first one wins. The key is not trimmed, so "
// Runtime.MemoryUsed" is not found.
int64_t StatusReport::FindIndex(std::string_view key) const {
  AssertBatonHeld();
  const int64_t rows = list_.RowCount();
  for (int64_t i = 0; i < rows; ++i) {
    if (text::EqualsIgnoreCase(list_.CellTextAt(i, 0), key)) return i;
    // Yields only after a row that does not match; a match returns without yielding.
    Yield();
  }
  return -1;
}

}  // namespace tolvane::admin
