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
// Changes made beside the server (a file copied in, removed, renamed or written by hand) are
// followed through a watch of the folder (platform/files/folder_watch.h) that a walk sets
// before it reads the folder. A thread of the list's own waits for the watch to report: each
// look (kLookDelay after the first change it reports, so that a burst lands in one look) hands
// the reported names to the follower (the store, which retires the cached libraries whose files
// changed), then re-checks each name without any lock (a name not listed yet must also open as
// a library), applies them all to one copy of the list, written as JSON once, and publishes it
// in one step. When the watch lost
// track (the folder went, or too many changes queued) the list is forgotten, so that the next
// walk makes a new one, and the follower is told that any file may have changed. Readers never
// wait for a look: they take the published list under the leaf lock. Where the kernel gives no
// watch, no list is kept and every listing walks. Names that differ only in letter case or
// canonical form are one library: the list holds one spelling (OneSpellingEach), and an opening
// of another is served from the listed one's file (ListedFile).
#ifndef TOLVANE_LIBRARY_LIBRARY_LIST_H_
#define TOLVANE_LIBRARY_LIBRARY_LIST_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/folder_watch.h"
#include "platform/threads/mutex.h"

namespace tolvane {

// Whether `file` lists as a library: a "*.tolva" name (extension in any case) that is a
// readable file, not a folder. The one rule of the walk and of the checks.
bool ListsAsLibrary(const std::filesystem::path& file);

// Files whose names have one key (text::NameKey: letter case, canonical equivalence) are one
// library: one spelling is listed and served, the others are neither.
struct Spellings {
  std::vector<std::string> listed;  // sorted ignoring case, then by bytes
  // {a name not listed, the listed name of its key}, sorted by bytes.
  std::vector<std::pair<std::string, std::string>> others;
};
// Keeps one of each key of `names` (the library names of a folder's files that list): the one
// `preferred` answers true for (the one listed already, or the one the server opened), else the
// one in NFC (as the server makes names), else the lowest by bytes, so that walks and looks
// choose alike.
Spellings OneSpellingEach(std::vector<std::string> names,
                          const std::function<bool(const std::string&)>& preferred);

class LibraryList {
 public:
  // One published list. Immutable after construction.
  struct Snapshot {
    std::filesystem::path folder;    // the folder it lists
    std::vector<std::string> names;  // sorted ignoring case, then by bytes
    // The names of files not listed because another spelling of their key is (Spellings).
    std::vector<std::pair<std::string, std::string>> others;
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

  // Publishes the names a walk of `folder` found, one spelling each; nothing when any check or
  // Reset came since `generation` was read, or the folder is not watched.
  void Publish(const std::filesystem::path& folder, Spellings names, uint64_t generation);

  // Lines for the log naming each file of `folder` left out for another spelling, once while it
  // stays left out.
  std::vector<std::string> NoteOtherSpellings(const std::filesystem::path& folder,
                                              const Spellings& names);

  // The file a request for `file` (a library file found by its name) is served from: the listed
  // spelling of its name's key when the list left `file` out for it, else `file`.
  std::filesystem::path ListedFile(const std::filesystem::path& file);

  // Re-checks `file` (a path in the listed folder) after a change to it: its name is listed
  // when ListsAsLibrary, and left out otherwise. A file of another folder is ignored.
  void Refresh(const std::filesystem::path& file);

  // Forgets the list (the folder changed); the next walk publishes a new one.
  void Reset();

  // How long a look waits after the watch first reports a change, gathering what follows.
  static constexpr std::chrono::milliseconds kLookDelay{100};

  // Told, on the look's thread, of the library files ("*.tolva") the watch reported in one
  // look, or (`every`) that any file of the folder may have changed. Answers lines for the log,
  // which the look writes once it holds nothing (logging takes the baton), and the files it
  // could not judge now (a request held their library): they are given to it again kLookDelay
  // later.
  struct Followed {
    std::vector<std::string> lines;
    std::vector<std::filesystem::path> busy;
  };
  using Follower =
      std::function<Followed(const std::vector<std::filesystem::path>& files, bool every)>;
  void SetFollower(Follower follower);

  // Lists made by a look or a check (tests: the work of following the folder).
  uint64_t RebuildsForTesting();
  // Holds every look off while it lives (tests: changes pile up in the watch meanwhile).
  class LooksHeld {
   public:
    explicit LooksHeld(LibraryList& list) NO_THREAD_SAFETY_ANALYSIS : mu_(list.look_mu_) {
      mu_.Lock();
    }
    ~LooksHeld() NO_THREAD_SAFETY_ANALYSIS { mu_.Unlock(); }
    LooksHeld(const LooksHeld&) = delete;
    LooksHeld& operator=(const LooksHeld&) = delete;

   private:
    Mutex& mu_;
  };
  // Makes a look on the calling thread now, of everything the watch reported until now
  // (tests).
  void LookNowForTesting();

 private:
  // One name's check by a look: whether it lists.
  struct Check {
    std::string name;
    bool listed;
  };
  // Logs nothing (its callers may hold a library's lock): a file a check leaves out was placed
  // beside the server, and the look that follows names it.
  void RefreshLocked(const std::filesystem::path& file) REQUIRES(mu_);
  std::vector<std::string> NoteOtherSpellingsLocked(const std::filesystem::path& folder,
                                                    const Spellings& names) REQUIRES(mu_);
  // The look thread's loop, and one look.
  void Run();
  // Answers the follower's lines for the log.
  std::vector<std::string> Look(const std::shared_ptr<files::FolderWatch>& watch)
      REQUIRES(look_mu_);
  // Applies one look's checks to one copy of the list of `folder`; answers lines for the log.
  std::vector<std::string> Apply(const std::filesystem::path& folder, std::vector<Check> checks)
      REQUIRES(look_mu_);
  // Makes the look thread look at the watch again (a new one was set).
  void Wake();

  // Held by a look from the watch's report to the list's publish; taken before mu_ and the
  // view. A look only tries libraries' locks and never waits for the baton.
  Mutex look_mu_;
  mutable Mutex mu_;
  std::shared_ptr<const Snapshot> current_ GUARDED_BY(mu_);
  uint64_t generation_ GUARDED_BY(mu_) = 0;
  // Null when no watch is live; a look whose watch lost track takes it away.
  std::shared_ptr<files::FolderWatch> watch_ GUARDED_BY(mu_);
  bool unwatched_logged_ GUARDED_BY(mu_) = false;
  // The names that requests' checks changed while a look checked its names and made its copy:
  // theirs are newer.
  std::vector<std::string> checked_meanwhile_ GUARDED_BY(mu_);
  bool look_copying_ GUARDED_BY(mu_) = false;
  uint64_t rebuilds_ GUARDED_BY(mu_) = 0;
  // The files left out for another spelling that the log has named.
  std::set<std::filesystem::path> others_logged_ GUARDED_BY(mu_);
  Follower follower_ GUARDED_BY(mu_);
  // Files the follower could not judge at the last look.
  std::vector<std::filesystem::path> busy_ GUARDED_BY(look_mu_);
  // The look thread is started with the first watch; it waits on the watch and on wake_fd_.
  bool thread_started_ GUARDED_BY(mu_) = false;
  const int wake_fd_;
  LibraryList();
};

}  // namespace tolvane

#endif  // TOLVANE_LIBRARY_LIBRARY_LIST_H_
