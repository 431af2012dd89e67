#include "library/library_list.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/server_log.h"
#include "library/library_files.h"
#include "platform/files/files.h"
#include "platform/json/json.h"
#include "platform/text/text.h"

namespace tolvane {
namespace {

std::shared_ptr<const std::string> JsonOf(const std::vector<std::string>& names) {
  try {
    Json list = Json::Array();
    for (const std::string& name : names) list.Append(name);
    return std::make_shared<const std::string>(list.ToText(JsonNumberStyle::kFixed15));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

bool ListsAsLibrary(const std::filesystem::path& file) {
  return HasLibraryExtension(file.filename().string()) && !files::IsFolder(file) &&
         files::IsReadable(file);
}

LibraryList& LibraryList::Global() {
  static LibraryList* const list = new LibraryList();  // lives as the store does
  return *list;
}

std::shared_ptr<const LibraryList::Snapshot> LibraryList::Current() {
  FollowFolder();
  MutexLock lock(&mu_);
  return current_;
}

bool LibraryList::FollowFolder() {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  if (now >= next_look_ns_.load(std::memory_order_relaxed)) {
    MutexLock lock(&mu_);
    if (now >= next_look_ns_.load(std::memory_order_relaxed)) {
      next_look_ns_.store(now + std::chrono::nanoseconds(kLookInterval).count(),
                          std::memory_order_relaxed);
      FollowFolderLocked();
    }
  }
  return gone_pending_.load(std::memory_order_acquire);
}

void LibraryList::FollowFolderLocked() {
  if (!watch_ || !watch_->Watching()) return;  // lost already: the next walk watches anew
  const files::FolderWatch::Changes changes = watch_->Take();
  if (changes.lost) {
    ++generation_;
    current_.reset();
    gone_.every = true;
    gone_pending_.store(true, std::memory_order_release);
    return;
  }
  for (const std::string& name : changes.names) {
    // Hidden work files and SQLite's companions are not libraries, and a name like theirs
    // must not drop one that is.
    if (!HasLibraryExtension(name)) continue;
    const std::filesystem::path file = watch_->folder() / name;
    RefreshLocked(file);
    if (!ListsAsLibrary(file)) {
      gone_.files.push_back(file);
      gone_pending_.store(true, std::memory_order_release);
    }
  }
}

LibraryList::Gone LibraryList::TakeGone() {
  MutexLock lock(&mu_);
  Gone gone = std::move(gone_);
  gone_ = Gone();
  gone_pending_.store(false, std::memory_order_release);
  return gone;
}

bool LibraryList::MayHaveGone(const std::filesystem::path& file) {
  MutexLock lock(&mu_);
  return gone_.every || std::find(gone_.files.begin(), gone_.files.end(), file) != gone_.files.end();
}

uint64_t LibraryList::Generation() const {
  MutexLock lock(&mu_);
  return generation_;
}

uint64_t LibraryList::BeginWalk(const std::filesystem::path& folder) {
  std::string unwatched;
  uint64_t generation;
  {
    MutexLock lock(&mu_);
    if (!watch_ || !watch_->Watching() || watch_->folder() != folder) {
      watch_.reset();  // one watch at a time: the kernel limits them per user
      watch_ = std::make_unique<files::FolderWatch>(folder);
      if (!watch_->Watching() && !unwatched_logged_) {
        unwatched_logged_ = true;
        unwatched = std::strerror(errno);
      }
    }
    generation = generation_;
  }
  // Logged outside the lock, which is a leaf.
  if (!unwatched.empty()) {
    WriteLogFromAnyThread("The library folder " + folder.string() + " cannot be watched (" +
                          unwatched + "); library_list reads the folder at every request");
  }
  return generation;
}

void LibraryList::Publish(const std::filesystem::path& folder, std::vector<std::string> names,
                          uint64_t generation) {
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->folder = folder;
  snapshot->json = JsonOf(names);
  snapshot->names = std::move(names);
  MutexLock lock(&mu_);
  if (generation != generation_ || !watch_ || !watch_->Watching() || watch_->folder() != folder)
    return;
  current_ = std::move(snapshot);
}

void LibraryList::Refresh(const std::filesystem::path& file) {
  MutexLock lock(&mu_);
  RefreshLocked(file);
}

void LibraryList::RefreshLocked(const std::filesystem::path& file) {
  ++generation_;
  if (!current_ || file.parent_path() != current_->folder) return;
  const std::string name = LibraryNameOfFile(file);
  // Checked under the lock: a later check of the same file cannot be overtaken by this one.
  const bool listed = ListsAsLibrary(file);
  auto next = std::make_shared<Snapshot>();
  next->folder = current_->folder;
  next->names.reserve(current_->names.size() + 1);
  for (const std::string& other : current_->names)
    if (other != name) next->names.push_back(other);
  if (listed) {
    auto at = std::upper_bound(next->names.begin(), next->names.end(), name,
                               [](const std::string& a, const std::string& b) {
                                 const int order = text::CompareIgnoreCase(a, b);
                                 return order != 0 ? order < 0 : a < b;
                               });
    next->names.insert(at, name);
  }
  if (next->names == current_->names) return;
  next->json = JsonOf(next->names);
  current_ = std::move(next);
}

void LibraryList::Reset() {
  MutexLock lock(&mu_);
  ++generation_;
  current_.reset();
}

}  // namespace tolvane
