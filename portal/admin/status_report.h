// The status report: the 29 key/value rows of the status page, built in a fixed order and
// refreshed in place. The order binds the refresh: rows 0 ("Time on Server") and 2 ("Number of
// sessions") are addressed by place, "Runtime.MemoryUsed", "Runtime.ObjectCount" and
// "Available Page File Memory" by key, and the fifteen rows after the last by their offset.
//
// The report reads its figures from a StatusSource and writes a StatusList, so it runs without
// a browser; the status page supplies both.
//
// StatusReport: runs under the baton (inside its browser session's event). The format
// functions keep no state: safe from any thread.
#ifndef TOLVANE_PORTAL_ADMIN_STATUS_REPORT_H_
#define TOLVANE_PORTAL_ADMIN_STATUS_REPORT_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime/datetime.h"
#include "platform/sysinfo/system_info.h"
#include "platform/threads/baton.h"

namespace tolvane::admin {

// The keys of the report's rows, in order. Shown to administrators and sought by the refresh.
inline constexpr std::array<std::string_view, 29> kStatusKeys = {
    "Time on Server",
    "Running since",
    "Number of sessions",
    "Computer Name",
    "OS Name",
    "OS Version",
    "URL",
    "Version",
    "Windows Serial",
    "CPU Brand String",
    "Processor Count",
    "Runtime.MemoryUsed",
    "Runtime.ObjectCount",
    "Available Page File Memory",
    "Available Physical Memory",
    "Available Virtual Memory",
    "Memoryload",
    "Total Page File Memory",
    "Total Physical Memory",
    "Total Virtual Memory",
    "Page Fault Count",
    "Peak Working Set Size",
    "Working Set Size",
    "Quota Peak Paged Pool Usage",
    "Quota Paged Pool Usage",
    "Quota Peak Non Paged Pool Usage",
    "Quota Non Paged Pool Usage",
    "Pagefile Usage",
    "Peak Pagefile Usage",
};

struct AppVersion {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t bug = 0;
  int64_t build = 0;
};

// Where the report's figures come from. Each call reads afresh.
class StatusSource {
 public:
  virtual ~StatusSource() = default;
  virtual DateTime Now() = 0;
  // The abbreviation of the time zone in effect at the local time `at` ("UTC", "CET").
  virtual std::string TimeZoneName(const DateTime& at) = 0;
  // The application's start time. Throws NilObjectError when opening ended before setting it.
  virtual DateTime StartDate() = 0;
  // Browser sessions the web host holds now.
  virtual int64_t SessionCount() = 0;
  // Objects the program holds alive now (what counts is the source's choice).
  virtual int64_t ObjectCount() = 0;
  // The current browser session's "Host" request header ("" when absent). Throws
  // NilObjectError outside a browser session.
  virtual std::string HostHeader() = 0;
  // True when the current browser session's latest request came over HTTPS. Throws
  // NilObjectError outside a browser session.
  virtual bool SecureSession() = 0;
  virtual AppVersion Version() = 0;
  virtual sysinfo::SystemInfo& System() = 0;
};

// The two-column list the report is written into: column 0 the key, column 1 the value. Row
// and column indexes count from 0; an index outside the rows raises OutOfBoundsError.
class StatusList {
 public:
  virtual ~StatusList() = default;
  virtual int64_t RowCount() const = 0;
  virtual std::string CellTextAt(int64_t row, int64_t column) const = 0;
  virtual void SetCellTextAt(int64_t row, int64_t column, std::string text) = 0;
  virtual void RemoveAllRows() = 0;
  virtual void AddRow(std::vector<std::string> cells) = 0;
};

class StatusReport {
 public:
  // `list` and `source` must outlive the report.
  StatusReport(StatusList& list, StatusSource& source) : list_(list), source_(source) {}

  // Empties the list and adds the rows of kStatusKeys, each value read just before its row is
  // added. A failure of the source ends the report at that row, with the rows before it added,
  // and passes on.
  // REQUIRES: baton held.
  void Update() REQUIRES(baton);

  // Rewrites the values of the rows that change (time, sessions, runtime and memory figures) in
  // place. A report that was cut short (a sought row missing) is rebuilt with Update instead, and
  // a failure of that rebuild is dropped: it was reported when the page opened, and repeating it
  // at every tick would only fill the log. Failures of the source in a complete report pass on.
  // REQUIRES: baton held. May yield the baton.
  void AutoUpdate() REQUIRES(baton);

  // The index of the first row whose key equals `key` ignoring letter case, or -1.
  // REQUIRES: baton held. May yield the baton (after each row that does not match).
  int64_t FindIndex(std::string_view key) const REQUIRES(baton);

  // The text of a counter the host does not keep (the pool quotas and peak private memory on
  // Linux).
  static constexpr std::string_view kNotAvailable = "not available";

  // A byte count as a whole number of " Bytes" below 1500, else of " KB" while the kilobytes
  // stay below 1500, else of " MB". Halves round away from zero; no failure.
  static std::string FormatMemory(double bytes);

 private:
  StatusList& list_;
  StatusSource& source_;
};

// Value texts of the report, shared by Update and AutoUpdate.
// "Wednesday, December 16, 2026 1:06:08 PM": the host's long date and time.
std::string FormatHostDateTime(const DateTime& at);
// "December 16, 2026 at 1:06:08 PM UTC": the long date and long time styles.
std::string FormatLongDateTime(const DateTime& at, std::string_view zone);
// "2024.09.20 (203)".
std::string FormatVersion(const AppVersion& version);
// Letters and digits replaced by "*", other characters kept.
std::string MaskProductKey(std::string_view key);
// A whole percentage: 45 gives "45%".
std::string FormatMemoryLoad(int64_t percent);

// The abbreviation of this machine's time zone at the local time `at`.
std::string LocalTimeZoneName(const DateTime& at);

}  // namespace tolvane::admin

#endif  // TOLVANE_PORTAL_ADMIN_STATUS_REPORT_H_
