// The process's limit on open descriptors.
//
// Safe from any thread.
#ifndef TOLVANE_PLATFORM_SYSINFO_OPEN_FILE_LIMIT_H_
#define TOLVANE_PLATFORM_SYSINFO_OPEN_FILE_LIMIT_H_

#include <cstdint>

namespace tolvane::sysinfo {

// Raises the soft limit on open descriptors to the hard limit, so that sockets and library files
// are bounded by what the administrator allows rather than by the common default of 1,024.
// Answers the soft limit in force afterwards (0 when it cannot be read); a failure to raise it
// leaves it as it was.
uint64_t RaiseOpenFileLimit();

}  // namespace tolvane::sysinfo

#endif  // TOLVANE_PLATFORM_SYSINFO_OPEN_FILE_LIMIT_H_
