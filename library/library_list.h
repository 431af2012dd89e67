// The list of library names that "library_list" answers: the readable "*.tolva" files of the
// library folder, sorted ignoring letter case. It is made once by a walk of the folder (the
// start-up listing, or the first walk after the folder is set) and then kept current by the
// actions that change the folder's library files (new, rename, delete, upload, import), each of
// which re-checks the files it touched. So a listing costs a lookup, whatever the number of
// libraries, and never a walk of the folder or of every library.
//
// Safe from any thread: own lock. Lock rules: the lock is a leaf (nothing else is taken under
// it, and it is never held across a yield); it may be taken with or without the baton, a
// library's lock or a name reservation held. A change re-checks its files after it made them,
// and the check and the new list are one step under the lock, so the last check of a file
// always leaves the list as the folder is. A walk that overlapped any check is not published
// (it may have missed the change), so a list is never older than a change it could have seen.
// Changes made beside the server (a file copied in, removed or renamed by hand) are followed
// through a watch of the folder (platform/files/folder_watch.h) that a walk sets before it
// reads the folder: at most once a second, Current() re-checks each name the watch reports, and
// forgets the list when the watch lost track (the folder went, or too many changes queued), so
// that the next walk makes a new one. Where the kernel gives no watch, no list is kept and every
// listing walks.
#ifndef TOLVANE_LIBRARY_LIBRARY_LIST_H_
#define TOLVANE_LIBRARY_LIBRARY_LIST_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/folder_watch.h"
#include "platform/threads/mutex.h"

namespace tolvane {

// Whether `file` lists as a library: a "*.tolva" name (extension in any case) that is a
// readable file, not a folder. The one rule of the walk and of the checks.
bool ListsAsLibrary(const std::filesystem::path& file);

class LibraryList {
 public:
  // One published list. Immutable after construction.
  struct Snapshot {
    std::filesystem::path folder;    // the folder it lists
    std::vector<std::string> names;  // sorted ignoring case, then by bytes
    // The names as a JSON array, written as an answer writes it; null when they cannot be
    // written as JSON (the answer is then made the long way, and fails as it did).
    std::shared_ptr<const std::string> json;
  };

  // The process-wide list of the library store.
  static LibraryList& Global();

  // The list now; null until a walk has been published since the last Reset (or since the
  // watch lost track of the folder).
  std::shared_ptr<const Snapshot> Current();

  // Changes with every check and Reset. A walk reads it before it begins and passes it to
  // Publish.
  uint64_t Generation() const;

  // What a walk of `folder` calls before it reads the folder: watches the folder from now on
  // (when it does not already) and answers Generation().
  uint64_t BeginWalk(const std::filesystem::path& folder);

  // Publishes the names a walk of `folder` found, sorted as the walk sorts them; nothing when
  // any check or Reset came since `generation` was read, or the folder is not watched.
  void Publish(const std::filesystem::path& folder, std::vector<std::string> names,
               uint64_t generation);

  // Re-checks `file` (a path in the listed folder) after a change to it: its name is listed
  // when ListsAsLibrary, and left out otherwise. A file of another folder is ignored.
  void Refresh(const std::filesystem::path& file);

  // Forgets the list (the folder changed); the next walk publishes a new one.
  void Reset();

  // How often the watch is asked what changed beside the server.
  static constexpr std::chrono::milliseconds kLookInterval{1000};

  // Asks the watch what changed beside the server when kLookInterval has passed since it was
  // last asked (otherwise it costs an atomic load) and applies it to the list. Answers whether
  // library files went beside the server since the last TakeGone: the cache of open libraries
  // must then drop theirs (the store does, holding the baton whole).
  bool FollowFolder();
  struct Gone {
    std::vector<std::filesystem::path> files;  // library files removed or made unreadable
    bool every = false;                        // the folder itself went: any library file may have
  };
  // What went beside the server since the last call.
  Gone TakeGone();
  // Whether `file` may be among what went beside the server since the last TakeGone.
  bool MayHaveGone(const std::filesystem::path& file);

 private:
  void RefreshLocked(const std::filesystem::path& file) REQUIRES(mu_);
  // Applies what the watch saw since it was last asked.
  void FollowFolderLocked() REQUIRES(mu_);

  mutable Mutex mu_;
  std::shared_ptr<const Snapshot> current_ GUARDED_BY(mu_);
  uint64_t generation_ GUARDED_BY(mu_) = 0;
  std::unique_ptr<files::FolderWatch> watch_ GUARDED_BY(mu_);
  Gone gone_ GUARDED_BY(mu_);
  // Read without the lock on every lookup of the cache; written under it.
  std::atomic<int64_t> next_look_ns_{0};
  std::atomic<bool> gone_pending_{false};
  bool unwatched_logged_ GUARDED_BY(mu_) = false;
};

}  // namespace tolvane

#endif  // TOLVANE_LIBRARY_LIBRARY_LIST_H_
