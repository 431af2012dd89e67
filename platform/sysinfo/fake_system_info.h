// FakeSystemInfo: a SystemInfo whose figures are plain public fields, for tests.
//
// Distinct objects: safe. Shared objects: unsafe.
#ifndef TOLVANE_PLATFORM_SYSINFO_FAKE_SYSTEM_INFO_H_
#define TOLVANE_PLATFORM_SYSINFO_FAKE_SYSTEM_INFO_H_

#include <string>

#include "platform/sysinfo/system_info.h"

namespace tolvane::sysinfo {

// Each override hands back a copy of the matching public field, so a test sets fields before or
// between calls and the next call sees the new value; nothing is computed or cached.
class FakeSystemInfo : public SystemInfo {
 public:
  // The names have non-empty defaults, so a page drawn from an untouched fake shows text in each
  // of them.
  std::string computer_name = "colour-lab";
  std::string os_name = "Debian GNU/Linux 12 (bookworm)";
  std::string os_version = "6.1.0-28-amd64";
  // Starts empty, as LinuxSystemInfo answers for the product key.
  std::string product_key;
  std::string cpu_brand = "Test CPU @ 3.00GHz";
  int64_t processor_count = 8;
  // The memory counter and both snapshot structs start at their zero defaults until a test fills
  // them.
  uint64_t memory_used = 0;
  SystemMemory system;
  ProcessMemory process;

  std::string ComputerName() override { return computer_name; }
  std::string OSName() override { return os_name; }
  std::string OSVersionString() override { return os_version; }
  std::string ProductKey() override { return product_key; }
  std::string CPUBrandString() override { return cpu_brand; }
  int64_t ProcessorCount() override { return processor_count; }
  uint64_t MemoryUsed() override { return memory_used; }
  SystemMemory SystemMemoryStatistics() override { return system; }
  ProcessMemory ProcessMemoryInfo() override { return process; }
};

}  // namespace tolvane::sysinfo

#endif  // TOLVANE_PLATFORM_SYSINFO_FAKE_SYSTEM_INFO_H_
