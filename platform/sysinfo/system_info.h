// Facts about the host and this process for the status page: names, processor, and system and
// process memory figures. SystemInfo is the interface the page reads; HostSystemInfo() reads
// the running Linux machine, and tests use FakeSystemInfo (fake_system_info.h).
//
// Where Linux has no counterpart of a figure, it reads as the empty text or 0; no call fails.
//
// HostSystemInfo: immutable after construction (every call reads afresh). Snapshot structs:
// distinct objects: safe. Shared objects: unsafe.
#ifndef TOLVANE_PLATFORM_SYSINFO_SYSTEM_INFO_H_
#define TOLVANE_PLATFORM_SYSINFO_SYSTEM_INFO_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::sysinfo {

// The system's memory at one moment, in bytes except memory_load.
struct SystemMemory {
  int64_t available_page_file = 0;  // physical memory and swap still available
  int64_t available_physical = 0;
  int64_t available_virtual = 0;  // this process's address space not yet mapped
  int64_t memory_load = 0;        // whole percentage of physical memory in use
  int64_t total_page_file = 0;    // physical memory plus swap
  int64_t total_physical = 0;
  int64_t total_virtual = 0;  // this process's address space
};

// This process's memory counters at one moment, in bytes except page_fault_count.
struct ProcessMemory {
  int64_t page_fault_count = 0;
  int64_t peak_working_set_size = 0;
  int64_t working_set_size = 0;
  // Counters Linux does not keep: pool quotas and the peak of private memory. Nullopt where the
  // host has none.
  std::optional<int64_t> quota_peak_paged_pool_usage;
  std::optional<int64_t> quota_paged_pool_usage;
  std::optional<int64_t> quota_peak_non_paged_pool_usage;
  std::optional<int64_t> quota_non_paged_pool_usage;
  int64_t pagefile_usage = 0;  // private memory, resident or swapped
  std::optional<int64_t> peak_pagefile_usage;
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;

  virtual std::string ComputerName() = 0;
  virtual std::string OSName() = 0;
  virtual std::string OSVersionString() = 0;
  // The operating system's product key; empty where there is none.
  virtual std::string ProductKey() = 0;
  virtual std::string CPUBrandString() = 0;
  // Logical processors online.
  virtual int64_t ProcessorCount() = 0;
  // This process's current working set in bytes.
  virtual uint64_t MemoryUsed() = 0;
  virtual SystemMemory SystemMemoryStatistics() = 0;
  virtual ProcessMemory ProcessMemoryInfo() = 0;
};

// The running machine and process. Lives as long as the program.
SystemInfo& HostSystemInfo();

namespace internal {

// Readers of the Linux text sources, separate so tests can feed them samples.
// The value of `key` in text of "Key: value" lines ("" when absent), trimmed.
std::string FieldValue(std::string_view text, std::string_view key);
// A "Key:  123 kB" field in bytes; 0 when absent or unreadable.
int64_t KibField(std::string_view text, std::string_view key);
// PRETTY_NAME of an os-release file, unquoted; "" when absent.
std::string OsReleasePrettyName(std::string_view os_release);
// `meminfo`: /proc/meminfo; `address_space`: this process's address-space size in bytes;
// `status`: /proc/self/status.
SystemMemory SystemMemoryFrom(std::string_view meminfo, int64_t address_space,
                              std::string_view status);
// `status`: /proc/self/status; `page_faults`: minor plus major faults so far.
ProcessMemory ProcessMemoryFrom(std::string_view status, int64_t page_faults);

}  // namespace internal
}  // namespace tolvane::sysinfo

#endif  // TOLVANE_PLATFORM_SYSINFO_SYSTEM_INFO_H_
