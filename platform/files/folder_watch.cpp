#include "platform/files/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace tolvane::files {
namespace {

// What changes a name's presence or whether it may be read, and a file written over in place
// (once, when its writer closes it).
constexpr uint32_t kNameChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                  IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The folder itself went (or its watch did): its names can no longer be followed.
constexpr uint32_t kFolderLost = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

}  // namespace

FolderWatch::FolderWatch(const Path& folder) : folder_(folder) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  if (::inotify_add_watch(fd_, folder.c_str(), kNameChanges) < 0) {
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    errno = error;
  }
}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) ::close(fd_);
}

FolderWatch::Changes FolderWatch::Take() {
  Changes changes;
  if (fd_ < 0) {
    changes.lost = true;
    return changes;
  }
  std::set<std::string> names;
  alignas(inotify_event) char buffer[16 * 1024];  // a request thread's stack; more reads follow
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EAGAIN: nothing more queued
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & (kFolderLost | IN_Q_OVERFLOW)) changes.lost = true;
      if (event->len > 0)
        names.insert(std::string(event->name, ::strnlen(event->name, event->len)));
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  changes.names.assign(names.begin(), names.end());
  if (changes.lost) {
    ::close(fd_);
    fd_ = -1;
  }
  return changes;
}

}  // namespace tolvane::files
