/*
 * Tests the Linux text readers on fixed samples of /proc text, with figures worked out by hand, so
 * those tests do not depend on the host. A second test checks that HostSystemInfo's answers on the
 * running machine are plausible. Those answers change from run to run, so the host test compares
 * figures only with one another and with a 64 MiB block it touches itself.
 */
#include "platform/sysinfo/system_info.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvane::sysinfo {
namespace {

// Trimmed from a Debian 12 machine's /proc/meminfo and /proc/self/status.
constexpr char kMeminfo[] =
    "MemTotal:       16384000 kB\n"
    "MemFree:         1000000 kB\n"
    "MemAvailable:    4096000 kB\n"
    "SwapTotal:       2048000 kB\n"
    "SwapFree:        1024000 kB\n";
// Separated by tabs like the real file, so the readers' trimming of tabs is exercised. RssAnon
// 30000 plus VmSwap 100 gives the 30100 KiB expected for pagefile_usage.
constexpr char kStatus[] =
    "Name:\tTolvaneServer\n"
    "VmPeak:\t  900000 kB\n"
    "VmSize:\t  800000 kB\n"
    "VmHWM:\t   60000 kB\n"
    "VmRSS:\t   50000 kB\n"
    "RssAnon:\t   30000 kB\n"
    "VmSwap:\t     100 kB\n"
    "Threads:\t12\n";

TEST(SystemInfoReaders, Fields) {
  EXPECT_EQ(internal::FieldValue(kStatus, "Name"), "TolvaneServer");
  // Two lines share the key, and the first one's value is expected.
  EXPECT_EQ(
      internal::FieldValue("model name\t: Some CPU @ 2.1GHz\nmodel name\t: other\n", "model name"),
      "Some CPU @ 2.1GHz");
  EXPECT_EQ(internal::FieldValue(kStatus, "VmRS"), "");  // whole keys only
  EXPECT_EQ(internal::KibField(kStatus, "VmRSS"), 50000 * 1024);
  EXPECT_EQ(internal::KibField(kStatus, "Missing"), 0);
  // No leading digits, so the reader answers 0 rather than failing.
  EXPECT_EQ(internal::KibField("Bad: x kB\n", "Bad"), 0);

  EXPECT_EQ(internal::OsReleasePrettyName("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
                                          "(bookworm)\"\nID=debian\n"),
            "Debian GNU/Linux 12 (bookworm)");
  // An unquoted value comes back as written.
  EXPECT_EQ(internal::OsReleasePrettyName("PRETTY_NAME=Plain\n"), "Plain");
  EXPECT_EQ(internal::OsReleasePrettyName("NAME=x\n"), "");
}

TEST(SystemInfoReaders, MemoryFigures) {
  const int64_t kib = 1024;
  const SystemMemory m = internal::SystemMemoryFrom(kMeminfo, int64_t{1} << 47, kStatus);
  EXPECT_EQ(m.total_physical, 16384000 * kib);
  EXPECT_EQ(m.available_physical, 4096000 * kib);
  // 16384000 + 2048000 = 18432000 KiB: physical memory plus swap.
  EXPECT_EQ(m.total_page_file, (16384000 + 2048000) * kib);
  EXPECT_EQ(m.available_page_file, (4096000 + 1024000) * kib);
  EXPECT_EQ(m.memory_load, 75);  // 12288000 of 16384000 in use
  EXPECT_EQ(m.total_virtual, int64_t{1} << 47);
  // VmSize of 800000 KiB is subtracted from the 2^47-byte space passed in.
  EXPECT_EQ(m.available_virtual, (int64_t{1} << 47) - 800000 * kib);
  // Without readable sources every figure is 0 rather than a failure.
  const SystemMemory empty = internal::SystemMemoryFrom("", 0, "");
  EXPECT_EQ(empty.memory_load, 0);
  // With no address space and no VmSize, the clamp yields 0.
  EXPECT_EQ(empty.available_virtual, 0);

  const ProcessMemory p = internal::ProcessMemoryFrom(kStatus, 1234);
  EXPECT_EQ(p.page_fault_count, 1234);
  EXPECT_EQ(p.peak_working_set_size, 60000 * kib);
  EXPECT_EQ(p.working_set_size, 50000 * kib);
  EXPECT_EQ(p.pagefile_usage, 30100 * kib);
  // Counters Linux lacks stay nullopt, not 0.
  EXPECT_EQ(p.peak_pagefile_usage, std::nullopt);
  EXPECT_EQ(p.quota_paged_pool_usage, std::nullopt);
}

TEST(HostSystemInfo, PlausibleFiguresForThisMachine) {
  SystemInfo& host = HostSystemInfo();
  EXPECT_FALSE(host.ComputerName().empty());
  EXPECT_FALSE(host.OSName().empty());
  EXPECT_FALSE(host.OSVersionString().empty());
  EXPECT_EQ(host.ProductKey(), "");
  EXPECT_GE(host.ProcessorCount(), 1);

  // Touch memory so the working set visibly holds it, through a volatile pointer: an optimiser
  // (clang's at -O2) may otherwise leave out a block that nothing else reads.
  std::vector<char> block(64 << 20);
  volatile char* touch = block.data();
  // Writes every 4096th byte, one per page of that size, so each page of the block becomes
  // resident.
  for (size_t i = 0; i < block.size(); i += 4096) touch[i] = 1;
  const uint64_t used = host.MemoryUsed();
  // VmRSS counts the whole process, so it is at least the block's 64 MiB.
  EXPECT_GE(used, block.size());
  const SystemMemory m = host.SystemMemoryStatistics();
  EXPECT_GT(m.total_physical, 0);
  EXPECT_GT(m.available_physical, 0);
  EXPECT_LE(m.available_physical, m.total_physical);
  EXPECT_GE(m.total_page_file, m.total_physical);
  EXPECT_GE(m.memory_load, 0);
  EXPECT_LE(m.memory_load, 100);
  EXPECT_GT(m.available_virtual, 0);
  // The process has mapped memory of its own, so what is available is strictly below the total.
  EXPECT_LT(m.available_virtual, m.total_virtual);
  const ProcessMemory p = host.ProcessMemoryInfo();
  EXPECT_GT(p.page_fault_count, 0);
  EXPECT_GE(p.peak_working_set_size, p.working_set_size);
  EXPECT_GE(p.working_set_size, int64_t(block.size()));
  EXPECT_GT(p.pagefile_usage, 0);
  // Reading the block back after all the measurements keeps the block and its writes in use up to
  // this point.
  EXPECT_EQ(touch[block.size() - 4096], 1);
}

}  // namespace
}  // namespace tolvane::sysinfo
