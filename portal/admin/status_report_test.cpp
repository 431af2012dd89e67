/*
 * Tests the status report against an in-memory two-column table and a fake source whose figures
 * and failures are set field by field. The fixture fills the fake system info so each memory row
 * lands in a chosen unit, and it holds the baton for the whole test, since the report members
 * assert it. The tests cover the full row order, where Update stops on a failing source, the URL
 * scheme, in-place refresh, rebuilds of cut reports and key lookup. The pure format functions are
 * checked with worked edge values.
 */
#include "portal/admin/status_report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/sysinfo/fake_system_info.h"
#include "platform/threads/baton.h"

namespace tolvane::admin {
namespace {

// A plain table of cells, refusing indexes outside its rows as the page's list box does.
class TableList : public StatusList {
 public:
  int64_t RowCount() const override { return int64_t(rows.size()); }
  std::string CellTextAt(int64_t row, int64_t column) const override {
    Check(row, column);
    return rows[row][column];
  }
  void SetCellTextAt(int64_t row, int64_t column, std::string text) override {
    Check(row, column);
    rows[row][column] = std::move(text);
  }
  void RemoveAllRows() override { rows.clear(); }
  void AddRow(std::vector<std::string> cells) override {
    // Pads short rows to two cells, so CellTextAt(row, 1) is always in range.
    cells.resize(2);
    rows.push_back(std::move(cells));
  }

  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const auto& r : rows) keys.push_back(r[0]);
    return keys;
  }
  std::string Value(std::string_view key) const {
    for (const auto& r : rows)
      if (r[0] == key) return r[1];
    return "(no row)";
  }

  // Public so tests can cut, insert into and compare rows directly.
  std::vector<std::vector<std::string>> rows;

 private:
  // Like the page's list box, any row outside 0..RowCount()-1 or any column other than 0 or 1
  // throws OutOfBoundsError. That is how a misplaced AutoUpdate write would surface.
  void Check(int64_t row, int64_t column) const {
    if (row < 0 || row >= RowCount() || column < 0 || column > 1)
      throw OutOfBoundsError("cell " + std::to_string(row) + "," + std::to_string(column));
  }
};

class FakeSource : public StatusSource {
 public:
  DateTime Now() override { return now; }
  std::string TimeZoneName(const DateTime&) override { return "UTC"; }
  // An empty `start` makes StartDate throw NilObjectError, as the source interface allows.
  DateTime StartDate() override {
    if (!start) throw NilObjectError("no start date");
    return *start;
  }
  int64_t SessionCount() override { return sessions; }
  int64_t ObjectCount() override { return objects; }
  // An empty `host` makes both session calls throw, as they would outside a browser session. An
  // empty string instead stands for a header that is present but empty.
  std::string HostHeader() override {
    if (!host) throw NilObjectError("no session");
    return *host;
  }
  bool SecureSession() override {
    if (!host) throw NilObjectError("no session");
    return secure;
  }
  AppVersion Version() override { return version; }
  sysinfo::SystemInfo& System() override { return system; }

  // 13:06:08 on 2026-12-16, a Wednesday, gives the "1:06:08 PM" forms expected below.
  DateTime now{2026, 12, 16, 13, 6, 8};
  std::optional<DateTime> start = DateTime{2026, 12, 16, 9, 0, 0};
  int64_t sessions = 2;
  int64_t objects = 7;
  std::optional<std::string> host = "colour-lab:8080";
  bool secure = false;
  AppVersion version{2024, 9, 20, 203};
  sysinfo::FakeSystemInfo system;
};

class StatusReportTest : public ::testing::Test {
 protected:
  StatusReportTest() {
    auto& s = source_.system;
    s.product_key = "ABCDE-12345-FGHIJ-67890-KLMNO";
    // 50 << 20 bytes is 51200 KB, which is over 1500, so it shows as "50 MB".
    s.memory_used = 50 << 20;
    // 6LL << 30 is 6144 MB and 100LL << 40 is 104857600 MB. The LL keeps shifts past 31 bits in
    // 64-bit range.
    s.system = {.available_page_file = 6LL << 30,
                .available_physical = 4LL << 30,
                .available_virtual = 100LL << 40,
                .memory_load = 45,
                .total_page_file = 18LL << 30,
                .total_physical = 16LL << 30,
                .total_virtual = 128LL << 40};
    // Pagefile usage 1499 and peak 1500 sit on either side of the Bytes/KB edge, giving "1499
    // Bytes" and "1 KB". The quota fields are left unset and show kNotAvailable.
    s.process = {.page_fault_count = 12345,
                 .peak_working_set_size = 60 << 20,
                 .working_set_size = 50 << 20,
                 .pagefile_usage = 1499,
                 .peak_pagefile_usage = 1500};
  }

  FakeSource source_;
  TableList list_;
  StatusReport report_{list_, source_};
  BatonHolder hold_;  // reports run inside a session's events
};

TEST_F(StatusReportTest, UpdateWritesEveryRowInOrder) {
  // A foreign row that Update must remove.
  list_.AddRow({"left over", "x"});
  report_.Update();
  // Expected texts worked out by hand from the fake figures above.
  const std::vector<std::vector<std::string>> expected = {
      {"Time on Server", "Wednesday, December 16, 2026 1:06:08 PM"},
      {"Running since", "December 16, 2026 at 9:00:00 AM UTC"},
      {"Number of sessions", "2"},
      {"Computer Name", "colour-lab"},
      {"OS Name", "Debian GNU/Linux 12 (bookworm)"},
      {"OS Version", "6.1.0-28-amd64"},
      {"URL", "http://colour-lab:8080"},
      {"Version", "2024.09.20 (203)"},
      {"Windows Serial", "*****-*****-*****-*****-*****"},
      {"CPU Brand String", "Test CPU @ 3.00GHz"},
      {"Processor Count", "8"},
      {"Runtime.MemoryUsed", "50 MB"},
      {"Runtime.ObjectCount", "7"},
      {"Available Page File Memory", "6144 MB"},
      {"Available Physical Memory", "4096 MB"},
      {"Available Virtual Memory", "104857600 MB"},
      {"Memoryload", "45%"},
      {"Total Page File Memory", "18432 MB"},
      {"Total Physical Memory", "16384 MB"},
      {"Total Virtual Memory", "134217728 MB"},
      {"Page Fault Count", "12345"},
      {"Peak Working Set Size", "60 MB"},
      {"Working Set Size", "50 MB"},
      {"Quota Peak Paged Pool Usage", "not available"},
      {"Quota Paged Pool Usage", "not available"},
      {"Quota Peak Non Paged Pool Usage", "not available"},
      {"Quota Non Paged Pool Usage", "not available"},
      {"Pagefile Usage", "1499 Bytes"},
      {"Peak Pagefile Usage", "1 KB"},
  };
  EXPECT_EQ(list_.rows, expected);
  // A repeated Update replaces the rows rather than appending to them.
  report_.Update();
  EXPECT_EQ(list_.rows.size(), 29u);
}

TEST_F(StatusReportTest, UpdateStopsAtTheFirstMissingFigure) {
  const struct {
    const char* what;
    void (*break_source)(FakeSource&);
    size_t rows_before;
  } cases[] = {
      {"no start date", [](FakeSource& s) { s.start.reset(); }, 1},
      {"no browser session", [](FakeSource& s) { s.host.reset(); }, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSource source;
    c.break_source(source);
    TableList list;
    EXPECT_THROW(StatusReport(list, source).Update(), NilObjectError);
    EXPECT_EQ(list.rows.size(), c.rows_before);
  }
  // A host header that is present but empty is no failure.
  source_.host = "";
  report_.Update();
  EXPECT_EQ(list_.Value("URL"), "http://");
}

TEST_F(StatusReportTest, UrlNamesTheSchemeOfTheSession) {
  const struct {
    bool secure;
    const char* host;
    const char* url;
  } cases[] = {
      {false, "colour-lab:8080", "http://colour-lab:8080"},
      {true, "colour-lab", "https://colour-lab"},
      {true, "192.0.2.7:8443", "https://192.0.2.7:8443"},
      {true, "", "https://"},
  };
  for (const auto& c : cases) {
    source_.secure = c.secure;
    source_.host = c.host;
    report_.Update();
    EXPECT_EQ(list_.Value("URL"), c.url) << c.host;
  }
}

TEST_F(StatusReportTest, RefreshRewritesOnlyTheChangingRows) {
  report_.Update();
  // A copy of the opened report, used to tell rewritten values from kept ones.
  const TableList opened = list_;

  // Everything the source reports changes.
  source_.now = {2026, 12, 16, 13, 6, 10};
  // Start, host, version and computer name change too but are not refreshed, so their rows must
  // keep the opened text.
  source_.start = DateTime{2020, 1, 1, 0, 0, 0};
  source_.sessions = 3;
  source_.host = "elsewhere";
  source_.version = {2025, 1, 1, 1};
  auto& s = source_.system;
  s.computer_name = "renamed";
  s.memory_used += 1 << 20;
  source_.objects = 9;
  s.system.available_physical -= 1 << 30;
  s.system.memory_load = 52;
  s.process.working_set_size += 1 << 20;
  s.process.peak_pagefile_usage = 8LL << 30;
  report_.AutoUpdate();

  TableList fresh;
  // A fresh report from the changed source gives the text each refreshed row should now show.
  StatusReport(fresh, source_).Update();
  for (size_t row = 0; row < 29; ++row) {
    // AutoUpdate writes rows 0 and 2 by place and rows 11 onward (runtime and memory figures) by
    // key.
    const bool changes = row == 0 || row == 2 || row >= 11;
    SCOPED_TRACE(list_.rows[row][0]);
    EXPECT_EQ(list_.rows[row][0], opened.rows[row][0]);
    // Changing rows read as a fresh report would show them; the others keep their first text.
    EXPECT_EQ(list_.rows[row][1], (changes ? fresh : opened).rows[row][1]);
  }
  EXPECT_EQ(list_.Value("Memoryload"), "52%");
  EXPECT_EQ(list_.Value("Peak Pagefile Usage"), "8192 MB");
}

TEST_F(StatusReportTest, RefreshFindsRowsByKeyWhereverTheyStand) {
  report_.Update();
  // Shifts the keyed rows down by one. Rows 0 and 2 lie above the insertion, so writing by place
  // still reaches them, and the block at 14 plus 16 rows fits the 30-row list.
  list_.rows.insert(list_.rows.begin() + 5, {"Extra", "kept"});
  source_.objects = 99;
  source_.system.process.page_fault_count = 1;
  report_.AutoUpdate();
  EXPECT_EQ(list_.rows[5][1], "kept");
  EXPECT_EQ(list_.Value("Runtime.ObjectCount"), "99");
  EXPECT_EQ(list_.Value("Page Fault Count"), "1");
  // 30 rows show the refresh wrote in place; a rebuild would have dropped "Extra".
  EXPECT_EQ(list_.rows.size(), 30u);
}

TEST_F(StatusReportTest, RefreshRebuildsAShortenedReport) {
  // Each cut breaks a different completeness test. 1 row lacks row 2, 12 rows lack the object
  // count, 20 rows leave the memory block short (13 + 16 > 20), and 0 rows lack everything.
  const struct {
    const char* what;
    size_t keep_rows;
  } cases[] = {
      {"cut after the start time", 1},
      {"cut before the object count", 12},
      {"memory rows incomplete", 20},
      {"empty", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    report_.Update();
    list_.rows.resize(c.keep_rows);
    EXPECT_NO_THROW(report_.AutoUpdate());
    EXPECT_EQ(list_.Keys(), std::vector<std::string>(kStatusKeys.begin(), kStatusKeys.end()));
  }
  // When the report still cannot be completed, the refresh leaves what it could build and
  // raises nothing, tick after tick.
  source_.start.reset();
  EXPECT_THROW(report_.Update(), NilObjectError);  // the opening, reported once
  // On each tick the one-row list is incomplete, so AutoUpdate rebuilds, fails at StartDate again
  // and drops the error, leaving the same single row.
  for (int tick = 0; tick < 3; ++tick) {
    EXPECT_NO_THROW(report_.AutoUpdate());
    EXPECT_EQ(list_.Keys(), std::vector<std::string>{"Time on Server"});
  }
}

TEST_F(StatusReportTest, FindIndexIgnoresLetterCaseOnly) {
  report_.Update();
  // Appended at index 29, after the original at 12, to check that the first match wins.
  list_.AddRow({"Runtime.ObjectCount", "duplicate"});
  const struct {
    const char* key;
    int64_t index;
  } cases[] = {
      {"time on server", 0},      {"RUNTIME.OBJECTCOUNT", 12},  // the first of two
      {"Runtime.MemoryUsed", 11}, {" Runtime.MemoryUsed", -1},  // nothing trimmed
      {"Memory load", -1},        {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(report_.FindIndex(c.key), c.index) << c.key;
}

TEST(StatusFormats, Memory) {
  // Edges of each unit: the tests against 1500 are strict and use the unrounded value.
  const struct {
    double bytes;
    const char* text;
  } cases[] = {
      {0, "0 Bytes"},
      {1499, "1499 Bytes"},
      {1499.5, "1500 Bytes"},
      {1500, "1 KB"},
      {1500.0 * 1024 - 1, "1500 KB"},
      {1500.0 * 1024, "1 MB"},
      {8.0 * 1024 * 1024 * 1024, "8192 MB"},
      {-1, "-1 Bytes"},
      {-0.4, "0 Bytes"},
      {-5000, "-5000 Bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusReport::FormatMemory(c.bytes), c.text) << c.bytes;
}

TEST(StatusFormats, VersionKeyAndLoad) {
  // Minor and bug are padded to two digits and major to four; the build is not padded.
  EXPECT_EQ(FormatVersion({2024, 9, 20, 203}), "2024.09.20 (203)");
  EXPECT_EQ(FormatVersion({2024, 10, 1, 0}), "2024.10.01 (0)");
  EXPECT_EQ(FormatVersion({7, 1, 100, 123456789}), "0007.01.100 (123456789)");

  EXPECT_EQ(MaskProductKey("ABCDE-12345-fghij-67890-KLMNO"), "*****-*****-*****-*****-*****");
  EXPECT_EQ(MaskProductKey(""), "");
  // The ASCII letters, the digit and the cased é are masked, while the space, slash and underscore
  // are kept.
  EXPECT_EQ(MaskProductKey("a b/é_9"), "* */*_*");

  EXPECT_EQ(FormatMemoryLoad(45), "45%");
  EXPECT_EQ(FormatMemoryLoad(0), "0%");
  EXPECT_EQ(FormatMemoryLoad(100), "100%");
}

TEST(StatusFormats, DatesAndTimes) {
  // Weekdays checked against a calendar.
  const struct {
    DateTime at;
    const char* host;
    const char* long_form;
  } cases[] = {
      {{2026, 12, 16, 13, 6, 8},
       "Wednesday, December 16, 2026 1:06:08 PM",
       "December 16, 2026 at 1:06:08 PM CET"},
      {{2000, 2, 29, 0, 0, 0},
       "Tuesday, February 29, 2000 12:00:00 AM",
       "February 29, 2000 at 12:00:00 AM CET"},
      {{1970, 1, 1, 12, 0, 5},
       "Thursday, January 1, 1970 12:00:05 PM",
       "January 1, 1970 at 12:00:05 PM CET"},
      {{1969, 12, 31, 23, 59, 59},
       "Wednesday, December 31, 1969 11:59:59 PM",
       "December 31, 1969 at 11:59:59 PM CET"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatHostDateTime(c.at), c.host);
    EXPECT_EQ(FormatLongDateTime(c.at, "CET"), c.long_form);
  }
  EXPECT_EQ(FormatLongDateTime({2026, 1, 2, 3, 4, 5}, ""), "January 2, 2026 at 3:04:05 AM");
}

}  // namespace
}  // namespace tolvane::admin
