#include "library/library_list.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "foundation/server_log.h"
#include "library/library_files.h"
#include "platform/files/files.h"
#include "platform/json/json.h"
#include "platform/sqlite/sqlite.h"
#include "platform/text/names.h"
#include "platform/text/text.h"
#include "platform/threads/parallel.h"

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

constexpr size_t kCheckThreads = 4;

// The order of listed names: ignoring case, then by bytes.
bool ListedBefore(const std::string& a, const std::string& b) {
  const int by_case = text::CompareIgnoreCase(a, b);
  return by_case != 0 ? by_case < 0 : a < b;
}

// The machine's files, read only: a check that opens a file never writes it, and closing it is
// not reported by the folder's watch as a write.
class ReadOnlyFiles : public files::FileSystem {
 public:
  std::unique_ptr<files::File> Open(const files::Path& path, files::OpenMode mode) override {
    if (mode != files::OpenMode::kRead && mode != files::OpenMode::kReadWrite) return nullptr;
    return files::FileSystem::Default().Open(path, files::OpenMode::kRead);
  }
  bool Rename(const files::Path&, const files::Path&, files::RenameMode) override { return false; }
  bool Remove(const files::Path&) override { return false; }
  bool SyncFolder(const files::Path&) override { return false; }
  std::optional<std::vector<std::string>> List(const files::Path& folder) override {
    return files::FileSystem::Default().List(folder);
  }
};

// Why `file`, placed in the folder beside the server, is no library file; "" when it may be one.
// A file the server is writing meanwhile may be locked: it is taken for one.
std::string NotALibrary(const std::filesystem::path& file) {
  std::error_code error;
  if (std::filesystem::file_size(file, error) == 0 && !error) return "it is empty";
  static ReadOnlyFiles* const read_only = new ReadOnlyFiles();  // lives as the list does
  sqlite::Database db(file, *read_only);
  db.SetEncryptionKey(LibraryKey());
  db.SetDefensive(true);
  if (db.Connect() || !db.NotADatabase()) return "";
  return db.ErrorMessage();
}

}  // namespace

bool ListsAsLibrary(const std::filesystem::path& file) {
  return HasLibraryExtension(file.filename().string()) && !files::IsFolder(file) &&
         files::IsReadable(file);
}

Spellings OneSpellingEach(std::vector<std::string> names,
                          const std::function<bool(const std::string&)>& preferred) {
  Spellings spellings;
  // Key -> index in `names` of the spelling kept so far.
  std::unordered_map<std::string_view, size_t> kept;
  kept.reserve(names.size());
  std::vector<bool> out(names.size(), false);
  std::vector<std::string> keys(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    keys[i] = text::NameKey(names[i]);
    auto [at, first] = kept.try_emplace(keys[i], i);
    if (first) continue;
    const std::string& held = names[at->second];
    // A name reported twice (two spellings of the extension) is listed once.
    bool take = false;
    if (names[i] != held) {
      // Ranked: preferred, then in NFC (the form the server makes names in), then by bytes.
      auto rank = [&](const std::string& name) {
        return std::tuple(!preferred(name), text::ToNfc(name) != name, std::string_view(name));
      };
      take = rank(names[i]) < rank(held);
    }
    out[take ? at->second : i] = true;
    if (take) at->second = i;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (!out[i]) continue;
    std::string listed = names[kept.at(keys[i])];
    if (listed != names[i]) spellings.others.emplace_back(names[i], std::move(listed));
  }
  for (size_t i = 0; i < names.size(); ++i)
    if (!out[i]) spellings.listed.push_back(std::move(names[i]));
  // Most callers pass the names in order already.
  if (!std::is_sorted(spellings.listed.begin(), spellings.listed.end(), ListedBefore))
    std::sort(spellings.listed.begin(), spellings.listed.end(), ListedBefore);
  std::sort(spellings.others.begin(), spellings.others.end());
  return spellings;
}

namespace {

// Every name a snapshot knows a file of: listed or left out for another spelling.
std::vector<std::string> AllNames(const LibraryList::Snapshot& snapshot) {
  std::vector<std::string> all = snapshot.names;
  for (const auto& other : snapshot.others) all.push_back(other.first);
  return all;
}

std::function<bool(const std::string&)> ListedIn(const LibraryList::Snapshot& snapshot) {
  return [&snapshot](const std::string& name) {
    return std::binary_search(snapshot.names.begin(), snapshot.names.end(), name, ListedBefore);
  };
}

}  // namespace

std::vector<std::string> LibraryList::NoteOtherSpellings(const std::filesystem::path& folder,
                                                         const Spellings& names) {
  MutexLock lock(&mu_);
  return NoteOtherSpellingsLocked(folder, names);
}

std::vector<std::string> LibraryList::NoteOtherSpellingsLocked(const std::filesystem::path& folder,
                                                               const Spellings& names) {
  std::vector<std::string> lines;
  std::set<std::filesystem::path> now;
  for (const auto& [other, listed] : names.others) {
    const std::filesystem::path file = folder / LibraryFileName(other);
    if (!others_logged_.contains(file)) {
      lines.push_back(text::EscapeControlCharacters(
          "The file " + file.string() +
          " in the library folder is not listed: its name differs "
          "from the listed " +
          listed + " only in letter case or in the form of its letters"));
    }
    now.insert(file);
  }
  others_logged_ = std::move(now);
  return lines;
}

std::filesystem::path LibraryList::ListedFile(const std::filesystem::path& file) {
  MutexLock lock(&mu_);
  if (!current_ || current_->others.empty() || file.parent_path() != current_->folder) return file;
  const std::string name = LibraryNameOfFile(file);
  auto at =
      std::lower_bound(current_->others.begin(), current_->others.end(), name,
                       [](const auto& other, const std::string& n) { return other.first < n; });
  if (at == current_->others.end() || at->first != name) return file;
  return current_->folder / LibraryFileName(at->second);
}

LibraryList& LibraryList::Global() {
  static LibraryList* const list = new LibraryList();  // lives as the store does
  return *list;
}

LibraryList::LibraryList() : wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

std::shared_ptr<const LibraryList::Snapshot> LibraryList::Current() {
  MutexLock lock(&mu_);
  return current_;
}

void LibraryList::SetFollower(Follower follower) {
  MutexLock lock(&mu_);
  follower_ = std::move(follower);
}

uint64_t LibraryList::RebuildsForTesting() {
  MutexLock lock(&mu_);
  return rebuilds_;
}

void LibraryList::Wake() {
  const uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof(one));
}

void LibraryList::Run() {
  for (;;) {
    std::shared_ptr<files::FolderWatch> watch;
    {
      MutexLock lock(&mu_);
      watch = watch_;
    }
    bool busy;
    {
      MutexLock look(&look_mu_);
      busy = !busy_.empty();
    }
    pollfd waits[2] = {{wake_fd_, POLLIN, 0}, {watch ? watch->Descriptor() : -1, POLLIN, 0}};
    const int ready = ::poll(waits, 2, busy ? static_cast<int>(kLookDelay.count()) : -1);
    if (ready < 0) continue;  // EINTR
    if (waits[0].revents != 0) {
      uint64_t count;
      (void)!::read(wake_fd_, &count, sizeof(count));
    }
    // Files not judged at the last look are looked at again after a while, changes or not.
    if (!watch || (waits[1].revents == 0 && !(ready == 0 && busy))) continue;
    // A burst of changes (a copy of many files) lands in one look.
    std::this_thread::sleep_for(kLookDelay);
    std::vector<std::string> lines;
    {
      MutexLock look(&look_mu_);
      lines = Look(watch);
    }
    for (const std::string& line : lines) WriteLogFromAnyThread(line);
  }
}

void LibraryList::LookNowForTesting() {
  std::shared_ptr<files::FolderWatch> watch;
  {
    MutexLock lock(&mu_);
    watch = watch_;
  }
  if (!watch) return;
  std::vector<std::string> lines;
  {
    MutexLock look(&look_mu_);
    lines = Look(watch);
  }
  for (const std::string& line : lines) WriteLogFromAnyThread(line);
}

std::vector<std::string> LibraryList::Look(const std::shared_ptr<files::FolderWatch>& watch) {
  if (watch->Descriptor() < 0) return {};  // ended by an earlier look
  const files::FolderWatch::Changes changes = watch->Take();
  std::vector<std::string> lines;
  std::vector<std::filesystem::path> files;
  for (const std::string& name : changes.names) {
    // Hidden work files and SQLite's companions are not libraries, and a name like theirs
    // must not drop one that is.
    if (HasLibraryExtension(name)) files.push_back(watch->folder() / name);
  }
  Follower follower;
  {
    MutexLock lock(&mu_);
    if (watch_ != watch) return {};  // a folder no longer listed
    follower = follower_;
  }
  // The cache first: once the list shows a change, no library of a changed file is served.
  if (follower) {
    std::vector<std::filesystem::path> to_judge = files;
    to_judge.insert(to_judge.end(), busy_.begin(), busy_.end());
    Followed followed = follower(to_judge, changes.lost);
    lines = std::move(followed.lines);
    busy_ = std::move(followed.busy);
  }
  if (changes.lost) {
    MutexLock lock(&mu_);
    if (watch_ != watch) return lines;
    watch_.reset();
    ++generation_;
    current_.reset();
  } else {
    std::shared_ptr<const Snapshot> listed_now;
    {
      MutexLock lock(&mu_);
      listed_now = current_;
      // A request's check of a name from here on is newer than this look's (Apply).
      checked_meanwhile_.clear();
      look_copying_ = true;
    }
    std::vector<Check> checks(files.size());
    std::vector<std::string> refusals(files.size());
    // Thousands placed at once cost an opening each: a few threads share them.
    ForEachIndexInParallel(files.size(), files.size() > 64 ? kCheckThreads : 1, [&](size_t i) {
      std::string name = LibraryNameOfFile(files[i]);
      bool listed = ListsAsLibrary(files[i]);
      // A file placed beside the server that does not open as a library is not offered as one.
      // A listed one (most often closed by the server itself) is the cache's to judge.
      if (listed &&
          !(listed_now && std::binary_search(listed_now->names.begin(), listed_now->names.end(),
                                             name, ListedBefore))) {
        refusals[i] = NotALibrary(files[i]);
      }
      checks[i] = {std::move(name), listed && refusals[i].empty()};
    });
    for (size_t i = 0; i < files.size(); ++i) {
      if (refusals[i].empty()) continue;
      lines.push_back(text::EscapeControlCharacters("The file " + files[i].string() +
                                                    " in the library folder is not listed: it "
                                                    "is no library file (" +
                                                    refusals[i] + ")"));
    }
    for (std::string& line : Apply(watch->folder(), std::move(checks)))
      lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> LibraryList::Apply(const std::filesystem::path& folder,
                                            std::vector<Check> checks) {
  for (;;) {
    std::shared_ptr<const Snapshot> base;
    {
      MutexLock lock(&mu_);
      // A walk under way may have read the folder before these changes: it is not published.
      ++generation_;
      base = current_;
      // A request checked these names since the look did: its check is newer, and the look
      // keeps only the others.
      const std::unordered_set<std::string> newer(checked_meanwhile_.begin(),
                                                  checked_meanwhile_.end());
      checked_meanwhile_.clear();
      std::erase_if(checks, [&](const Check& check) { return newer.contains(check.name); });
      // Without a list the next walk lists the folder.
      if (checks.empty() || !base || base->folder != folder) {
        look_copying_ = false;
        return {};
      }
    }
    // The copy is made without the lock: readers take the list as it was meanwhile.
    std::unordered_set<std::string> checked;
    for (const Check& check : checks) checked.insert(check.name);
    std::vector<std::string> all;
    all.reserve(base->names.size() + base->others.size() + checks.size());
    for (std::string& name : AllNames(*base))
      if (!checked.contains(name)) all.push_back(std::move(name));
    for (const Check& check : checks)
      if (check.listed) all.push_back(check.name);
    Spellings spellings = OneSpellingEach(std::move(all), ListedIn(*base));
    auto next = std::make_shared<Snapshot>();
    next->folder = folder;
    next->names = std::move(spellings.listed);
    next->others = std::move(spellings.others);
    const bool same = next->names == base->names && next->others == base->others;
    if (!same) next->json = JsonOf(next->names);
    MutexLock lock(&mu_);
    if (current_ == base) {
      look_copying_ = false;
      if (!same) {
        current_ = next;
        ++generation_;
        ++rebuilds_;
      }
      return NoteOtherSpellingsLocked(folder, Spellings{{}, next->others});
    }
    // A request's check, a walk or a reset came meanwhile: the copy is made again.
  }
}

uint64_t LibraryList::Generation() const {
  MutexLock lock(&mu_);
  return generation_;
}

uint64_t LibraryList::BeginWalk(const std::filesystem::path& folder) {
  std::string unwatched;
  uint64_t generation;
  bool start_thread = false;
  {
    MutexLock lock(&mu_);
    if (!watch_ || watch_->folder() != folder) {
      watch_.reset();  // one watch at a time: the kernel limits them per user
      auto watch = std::make_shared<files::FolderWatch>(folder);
      if (watch->Watching()) {
        watch_ = std::move(watch);
        start_thread = !thread_started_;
        thread_started_ = true;
      } else if (!unwatched_logged_) {
        unwatched_logged_ = true;
        unwatched = std::strerror(errno);
      }
    }
    generation = generation_;
  }
  if (start_thread) {
    // Lives as the list does; it holds nothing while it waits.
    std::thread([this] { Run(); }).detach();
  } else {
    Wake();  // the thread waits on the new watch from now on
  }
  // Logged outside the lock, which is a leaf.
  if (!unwatched.empty()) {
    WriteLogFromAnyThread("The library folder " + folder.string() + " cannot be watched (" +
                          unwatched + "); library_list reads the folder at every request");
  }
  return generation;
}

void LibraryList::Publish(const std::filesystem::path& folder, Spellings names,
                          uint64_t generation) {
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->folder = folder;
  snapshot->json = JsonOf(names.listed);
  snapshot->names = std::move(names.listed);
  snapshot->others = std::move(names.others);
  MutexLock lock(&mu_);
  if (generation != generation_ || !watch_ || watch_->folder() != folder) return;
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
  if (look_copying_) checked_meanwhile_.push_back(name);
  // Checked under the lock: a later check of the same file cannot be overtaken by this one.
  const bool listed = ListsAsLibrary(file);
  std::vector<std::string> all;
  all.reserve(current_->names.size() + current_->others.size() + 1);
  for (const std::string& other : current_->names)
    if (other != name) all.push_back(other);
  if (listed) all.insert(std::upper_bound(all.begin(), all.end(), name, ListedBefore), name);
  for (const auto& other : current_->others)
    if (other.first != name) all.push_back(other.first);
  Spellings spellings = OneSpellingEach(std::move(all), ListedIn(*current_));
  if (spellings.listed == current_->names && spellings.others == current_->others) return;
  auto next = std::make_shared<Snapshot>();
  next->folder = current_->folder;
  next->names = std::move(spellings.listed);
  next->others = std::move(spellings.others);
  next->json = JsonOf(next->names);
  current_ = std::move(next);
  ++rebuilds_;
}

void LibraryList::Reset() {
  MutexLock lock(&mu_);
  ++generation_;
  current_.reset();
}

}  // namespace tolvane
