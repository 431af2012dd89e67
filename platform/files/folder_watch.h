// FolderWatch: what changed among the names of one folder since it was last asked, through the
// kernel's inotify. Names made, removed, moved in or out, closed after a write, or whose rights
// changed are reported;
// and that the folder itself was removed or moved, or that changes were dropped because nobody
// asked for a long time, after which only a new listing can be trusted. Nothing runs between
// two questions: the kernel queues the changes, and asking costs one non-blocking read.
//
// Distinct objects: safe. Shared objects: unsafe.
#ifndef TOLVANE_PLATFORM_FILES_FOLDER_WATCH_H_
#define TOLVANE_PLATFORM_FILES_FOLDER_WATCH_H_

#include <string>
#include <vector>

#include "platform/files/file_system.h"

namespace tolvane::files {

class FolderWatch {
 public:
  // Starts watching `folder`; Watching() is false when the kernel refused (errno says why: a
  // missing folder, or the user's limit of watches taken).
  explicit FolderWatch(const Path& folder);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  bool Watching() const { return fd_ >= 0; }
  // For a poll: readable when changes are queued; -1 once the watch has ended.
  int Descriptor() const { return fd_; }
  const Path& folder() const { return folder_; }

  struct Changes {
    std::vector<std::string> names;  // each changed name once, in no particular order
    // The folder went or changes were dropped: `names` is not the whole story, and the watch
    // has ended (Watching() is false from now on).
    bool lost = false;
  };
  // The changes since the last call (or since construction).
  Changes Take();

 private:
  Path folder_;
  int fd_ = -1;
};

}  // namespace tolvane::files

#endif  // TOLVANE_PLATFORM_FILES_FOLDER_WATCH_H_
