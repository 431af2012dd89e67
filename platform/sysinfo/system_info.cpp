/*
 * Reads the host's names, processor and memory figures for SystemInfo from uname, sysconf,
 * getrlimit, getrusage and text files under /proc and /etc. The parsing sits in internal functions
 * over string_views, so LinuxSystemInfo only reads files and hands their text over, and tests can
 * feed the same functions samples. A missing file or key reads as an empty string or 0 at every
 * step, never as an error. Every call reads its sources afresh; the class keeps no state between
 * calls.
 */
#include "platform/sysinfo/system_info.h"

#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>

namespace tolvane::sysinfo {
namespace internal {
namespace {

std::string_view TrimBlanks(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

}  // namespace

// Goes line by line and answers the first line whose text before its first colon, trimmed, equals
// `key` exactly; with one "model name" line per core in /proc/cpuinfo that is the first core's
// value, and "VmRS" does not match "VmRSS".
std::string FieldValue(std::string_view text, std::string_view key) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // After a last line without a newline, start becomes size + 1 and the loop ends.
    start = end + 1;
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && TrimBlanks(line.substr(0, colon)) == key)
      return std::string(TrimBlanks(line.substr(colon + 1)));
  }
  return "";
}

int64_t KibField(std::string_view text, std::string_view key) {
  const std::string value = FieldValue(text, key);
  int64_t kib = 0;
  // from_chars stops at the first non-digit, so "50000 kB" reads 50000 and the unit is ignored;
  // leading blanks are already trimmed by FieldValue.
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), kib);
  // A value with no leading digits, such as "x kB", or a negative one reads 0. Otherwise KiB
  // become bytes: 50000 gives 51200000.
  if (ec != std::errc() || kib < 0) return 0;
  return kib * 1024;
}

// Takes the first line that begins with PRETTY_NAME= at its very start; a key written with leading
// blanks is not recognised.
std::string OsReleasePrettyName(std::string_view os_release) {
  size_t start = 0;
  constexpr std::string_view kKey = "PRETTY_NAME=";
  while (start < os_release.size()) {
    size_t end = os_release.find('\n', start);
    if (end == std::string_view::npos) end = os_release.size();
    std::string_view line = os_release.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with(kKey)) continue;
    line = TrimBlanks(line.substr(kKey.size()));
    // Strips one pair of matching single or double quotes, and only when the value has at least
    // two characters, so a lone quote character is kept.
    if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') &&
        line.back() == line.front()) {
      line = line.substr(1, line.size() - 2);
    }
    return std::string(line);
  }
  return "";
}

SystemMemory SystemMemoryFrom(std::string_view meminfo, int64_t address_space,
                              std::string_view status) {
  SystemMemory m;
  m.total_physical = KibField(meminfo, "MemTotal");
  m.available_physical = KibField(meminfo, "MemAvailable");
  // Windows' page-file figures count physical memory and the page file together.
  m.total_page_file = m.total_physical + KibField(meminfo, "SwapTotal");
  m.available_page_file = m.available_physical + KibField(meminfo, "SwapFree");
  // Without MemTotal the load stays 0 and no division by zero happens. Example: 12288000 of
  // 16384000 kB in use is 75.0, rounded to 75.
  if (m.total_physical > 0) {
    m.memory_load = std::llround(100.0 * double(m.total_physical - m.available_physical) /
                                 double(m.total_physical));
  }
  m.total_virtual = address_space;
  // Missing VmSize leaves the whole address space available; a VmSize larger than the space clamps
  // to 0 rather than going negative.
  m.available_virtual = std::max<int64_t>(0, address_space - KibField(status, "VmSize"));
  return m;
}

ProcessMemory ProcessMemoryFrom(std::string_view status, int64_t page_faults) {
  ProcessMemory p;
  p.page_fault_count = page_faults;
  p.peak_working_set_size = KibField(status, "VmHWM");
  p.working_set_size = KibField(status, "VmRSS");
  // Private memory charged to the process; Linux keeps no peak of it and has no pool quotas.
  p.pagefile_usage = KibField(status, "RssAnon") + KibField(status, "VmSwap");
  return p;
}

}  // namespace internal

namespace {

// An unopenable file yields an empty string, which every reader turns into "" or 0.
std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The size of a process's address space when no limit is set.
constexpr int64_t kUserAddressSpace =
#if defined(__aarch64__)
    int64_t{1} << 48;
#else
    int64_t{1} << 47;  // x86-64 with four-level paging
#endif

class LinuxSystemInfo : public SystemInfo {
 public:
  std::string ComputerName() override {
    utsname u;
    return uname(&u) == 0 ? u.nodename : "";
  }
  std::string OSName() override {
    std::string name = internal::OsReleasePrettyName(ReadFile("/etc/os-release"));
    // Falls back from /etc/os-release to /usr/lib/os-release, then to the kernel's sysname from
    // uname.
    if (name.empty()) name = internal::OsReleasePrettyName(ReadFile("/usr/lib/os-release"));
    if (name.empty()) {
      utsname u;
      if (uname(&u) == 0) name = u.sysname;
    }
    return name;
  }
  std::string OSVersionString() override {
    utsname u;
    return uname(&u) == 0 ? u.release : "";
  }
  std::string ProductKey() override { return ""; }
  std::string CPUBrandString() override {
    return internal::FieldValue(ReadFile("/proc/cpuinfo"), "model name");
  }
  int64_t ProcessorCount() override {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf answers -1 on failure; that and 0 both become 0.
    return n > 0 ? n : 0;
  }
  uint64_t MemoryUsed() override {
    return uint64_t(internal::KibField(ReadFile("/proc/self/status"), "VmRSS"));
  }
  SystemMemory SystemMemoryStatistics() override {
    rlimit limit{};
    int64_t address_space = kUserAddressSpace;
    // A soft RLIMIT_AS below the usual address space replaces it; an unlimited or larger limit
    // leaves kUserAddressSpace.
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        int64_t(limit.rlim_cur) < address_space) {
      address_space = int64_t(limit.rlim_cur);
    }
    return internal::SystemMemoryFrom(ReadFile("/proc/meminfo"), address_space,
                                      ReadFile("/proc/self/status"));
  }
  ProcessMemory ProcessMemoryInfo() override {
    rusage usage{};
    int64_t faults = 0;
    // Minor and major faults together; the count stays 0 if getrusage fails.
    if (getrusage(RUSAGE_SELF, &usage) == 0) faults = usage.ru_minflt + usage.ru_majflt;
    return internal::ProcessMemoryFrom(ReadFile("/proc/self/status"), faults);
  }
};

}  // namespace

SystemInfo& HostSystemInfo() {
  // Built on the first call and never deleted, so the reference stays valid for the program's
  // whole life, static destruction included; the language initialises a function-local static only
  // once, even when several threads make the first call together.
  static LinuxSystemInfo* const host = new LinuxSystemInfo();
  return *host;
}

}  // namespace tolvane::sysinfo
