#include "library/spot_color_library.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <unordered_map>
#include <unordered_set>

#include "colour/cm_lab.h"
#include "colour/cm_spectral.h"
#include "foundation/server_log.h"
#include "library/library_files.h"
#include "library/library_list.h"
#include "platform/crypto/crypto.h"
#include "platform/errors/errors.h"
#include "platform/files/files.h"
#include "platform/text/names.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"
#include "platform/threads/mutex.h"
#include "platform/threads/parallel.h"

namespace tolvane {
namespace {

// The process-wide store. Guarded by the baton, except `fs`: set by Init at start-up, before
// any request, and read also by file work that runs with the baton released.
struct Store {
  std::filesystem::path folder GUARDED_BY(baton);
  std::vector<std::shared_ptr<SpotColorLibrary>> loaded GUARDED_BY(baton);
  SpotColorLibrary::CxfReader cxf_reader GUARDED_BY(baton);
  files::FileSystem* fs = &files::FileSystem::Default();
};

Store& TheStore() {
  static Store* const store = new Store();  // lives until the process ends, as the cache does
  return *store;
}

// A failure of the store is logged where it happens: a library missing from a listing, or one
// that does not open, would otherwise look deleted. May take the baton (after any library's
// lock, in the lock order).
void LogStoreFailure(const std::string& line) {
  // File names in the folder may come from anywhere.
  WriteLogFromAnyThread(text::EscapeControlCharacters(line));
}

// SQLite's rollback journal beside a library file.
std::filesystem::path JournalOf(const std::filesystem::path& file) {
  return file.string() + "-journal";
}
constexpr std::string_view kJournalSuffix = "-journal";

// Removes a journal beside `file` when there is one. REQUIRES: no connection to `file` is open
// (the library's lock, its connection closed), so the journal is a leftover: any opening of the
// file has already rolled back a journal that was hot.
bool RemoveLeftoverJournal(files::FileSystem& fs, const std::filesystem::path& file) {
  const std::filesystem::path journal = JournalOf(file);
  return !files::Exists(journal) || files::RemoveFile(fs, journal);
}

// The library names that requests hold for their file work (SpotColorLibrary::ReserveNames).
// Safe from any thread: own lock, never held while waiting for the baton or a library.
class NameReservations {
 public:
  static NameReservations& Get() {
    static NameReservations* const reservations = new NameReservations();  // as the store
    return *reservations;
  }

  void Hold(const std::vector<std::string>& keys) {
    {
      MutexLock lock(&mu_);
      if (AllFree(keys)) return Take(keys);
    }
    // The holder may need the baton to finish.
    BatonReleaserIfHeld release;
    MutexLock lock(&mu_);
    while (!AllFree(keys)) released_.Wait();
    Take(keys);
  }

  void Release(const std::vector<std::string>& keys) {
    {
      MutexLock lock(&mu_);
      for (const std::string& key : keys) holders_.erase(key);
    }
    released_.SignalAll();
  }

  bool HeldByAnotherThread(const std::string& key) {
    MutexLock lock(&mu_);
    auto it = holders_.find(key);
    return it != holders_.end() && it->second != std::this_thread::get_id();
  }

 private:
  bool AllFree(const std::vector<std::string>& keys) REQUIRES(mu_) {
    for (const std::string& key : keys) {
      if (holders_.contains(key)) return false;
    }
    return true;
  }
  void Take(const std::vector<std::string>& keys) REQUIRES(mu_) {
    for (const std::string& key : keys) holders_[key] = std::this_thread::get_id();
  }

  Mutex mu_;
  CondVar released_{&mu_};
  std::unordered_map<std::string, std::thread::id> holders_ GUARDED_BY(mu_);
};

}  // namespace

// The library files open now, least recently used first. Safe from any thread: own lock, taken
// after a library's lock and the baton; it only ever tries other libraries' locks, so it never
// waits for one.
class OpenLibraryFiles {
 public:
  static OpenLibraryFiles& Get() {
    static OpenLibraryFiles* const files = new OpenLibraryFiles();  // lives as the store does
    return *files;
  }

  // `library`, whose file is open, was used now: it goes last, and while more than
  // kMaxOpenFiles are open the least recently used that no thread holds are closed.
  void Used(SpotColorLibrary* library) {
    MutexLock lock(&mu_);
    if (auto it = where_.find(library); it != where_.end()) {
      order_.splice(order_.end(), order_, it->second);
    } else {
      where_.emplace(library, order_.insert(order_.end(), library));
    }
    for (auto it = order_.begin();
         order_.size() > SpotColorLibrary::kMaxOpenFiles && it != order_.end();) {
      SpotColorLibrary* oldest = *it;
      if (oldest != library && oldest->CloseIfIdle()) {
        where_.erase(oldest);
        it = order_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // `library` closed its file or goes away.
  void Forget(SpotColorLibrary* library) {
    MutexLock lock(&mu_);
    if (auto it = where_.find(library); it != where_.end()) {
      order_.erase(it->second);
      where_.erase(it);
    }
  }

  size_t Count() {
    MutexLock lock(&mu_);
    return order_.size();
  }

 private:
  Mutex mu_;
  std::list<SpotColorLibrary*> order_ GUARDED_BY(mu_);
  std::unordered_map<SpotColorLibrary*, std::list<SpotColorLibrary*>::iterator> where_
      GUARDED_BY(mu_);
};

// --- Name reservations

SpotColorLibrary::NameReservation SpotColorLibrary::ReserveNames(
    const std::vector<std::string>& names) {
  AssertBatonHeld();
  std::vector<std::string> keys;
  for (const std::string& name : names) {
    std::string key = text::NameKey(name);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  }
  NameReservations::Get().Hold(keys);
  return NameReservation(std::move(keys));
}

SpotColorLibrary::NameReservation::~NameReservation() {
  if (!keys_.empty()) NameReservations::Get().Release(keys_);
}

// --- The library lock

void LibraryLock::Lock() {
  const std::thread::id me = std::this_thread::get_id();
  {
    MutexLock lock(&mu_);
    if (depth_ > 0 && owner_ == me) {
      ++depth_;
      return;
    }
    if (depth_ == 0) {
      owner_ = me;
      depth_ = 1;
      return;
    }
  }
  // Held by another thread, which may be waiting for the baton: wait without it.
  BatonReleaserIfHeld release;
  MutexLock lock(&mu_);
  while (depth_ != 0) cv_.Wait();
  owner_ = me;
  depth_ = 1;
}

bool LibraryLock::TryLock() {
  MutexLock lock(&mu_);
  if (depth_ > 0) return false;
  owner_ = std::this_thread::get_id();
  depth_ = 1;
  return true;
}

void LibraryLock::Unlock() {
  {
    MutexLock lock(&mu_);
    if (--depth_ > 0) return;
    owner_ = std::thread::id();
  }
  cv_.SignalAll();
}

bool LibraryLock::HeldByCurrentThread() const {
  MutexLock lock(&mu_);
  return depth_ > 0 && owner_ == std::this_thread::get_id();
}

// --- The store

void SpotColorLibrary::Init(std::string_view app_folder_name, files::FileSystem& fs) {
  AssertBatonHeld();
  TheStore().fs = &fs;
  const std::filesystem::path app_folder = files::SharedDataFolder() / app_folder_name;
  if (!files::CreateFolder(app_folder)) return;
  const std::filesystem::path folder = app_folder / kLibrariesFolderName;
  if (!files::CreateFolder(folder)) return;
  TheStore().folder = folder;
  LibraryList::Global().Reset();
}

const std::filesystem::path& SpotColorLibrary::LibraryFolder() {
  AssertBatonHeld();
  return TheStore().folder;
}

files::FileSystem& SpotColorLibrary::Files() { return *TheStore().fs; }

int SpotColorLibrary::RemoveTemporaryLeftovers() {
  AssertBatonHeld();
  const std::filesystem::path folder = LibraryFolder();
  return folder.empty() ? 0 : files::RemoveTemporaryFiles(Files(), folder);
}

int SpotColorLibrary::RemoveOrphanedJournals() {
  AssertBatonHeld();
  const std::filesystem::path folder = LibraryFolder();
  if (folder.empty()) return 0;
  int removed = 0;
  try {
    for (const std::string& child : files::ListFolder(Files(), folder)) {
      if (!child.ends_with(kJournalSuffix)) continue;
      const std::string file = child.substr(0, child.size() - kJournalSuffix.size());
      if (HasLibraryExtension(file) && !files::Exists(folder / file) &&
          !files::IsFolder(folder / child) && files::RemoveFile(Files(), folder / child)) {
        ++removed;
      }
    }
  } catch (const Error&) {
    // A folder that cannot be read is reported by the listing of libraries.
  }
  return removed;
}

const std::vector<std::shared_ptr<SpotColorLibrary>>& SpotColorLibrary::loaded() {
  AssertBatonHeld();
  return TheStore().loaded;
}

void SpotColorLibrary::SetCxfReader(CxfReader reader) {
  AssertBatonHeld();
  TheStore().cxf_reader = std::move(reader);
}

SpotColorLibrary::CxfReader SpotColorLibrary::TheCxfReader() {
  AssertBatonHeld();
  return TheStore().cxf_reader;
}

size_t SpotColorLibrary::OpenFileCountForTesting() { return OpenLibraryFiles::Get().Count(); }

void SpotColorLibrary::ResetForTesting() {
  AssertBatonHeld();
  Store& store = TheStore();
  store.folder.clear();
  store.loaded.clear();
  store.cxf_reader = nullptr;
  store.fs = &files::FileSystem::Default();
  LibraryList::Global().Reset();
}

std::vector<std::string> SpotColorLibrary::ListLibraries() {
  AssertBatonHeld();
  std::vector<std::string> names;
  const std::filesystem::path folder = LibraryFolder();
  if (folder.empty()) return names;
  const uint64_t generation = LibraryList::Global().Generation();
  std::vector<std::string> children;
  try {
    if (!files::CreateFolder(folder)) throw InvalidArgumentError("it is missing");
    children = files::ListFolder(Files(), folder);
  } catch (const Error& e) {
    LogStoreFailure("The library folder " + folder.string() + " could not be read: " + e.what());
    throw InvalidArgumentError("The library folder could not be read");
  }
  for (const std::string& child : children) {
    if (ListsAsLibrary(folder / child)) names.push_back(LibraryNameOfFile(child));
    Yield();
  }
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return text::CompareIgnoreCase(a, b) < 0;
  });
  LibraryList::Global().Publish(folder, names, generation);
  return names;
}

std::shared_ptr<SpotColorLibrary> SpotColorLibrary::AddToCache(
    std::shared_ptr<SpotColorLibrary> library) {
  // No yield between this search and the append: one object per library name.
  for (const auto& cached : TheStore().loaded) {
    if (cached == library || text::NamesMatch(cached->name(), library->name())) return cached;
  }
  TheStore().loaded.push_back(library);
  return library;
}

std::shared_ptr<SpotColorLibrary> SpotColorLibrary::FindCached(std::string_view name) {
  for (const auto& cached : TheStore().loaded) {
    if (text::NamesMatch(cached->name(), name)) return cached;
  }
  return nullptr;
}

std::shared_ptr<SpotColorLibrary> SpotColorLibrary::GetLibrary(std::string_view name) {
  AssertBatonHeld();
  try {
    if (auto cached = FindCached(name)) return cached;
    const std::filesystem::path folder = LibraryFolder();
    if (folder.empty() || !files::IsFolder(folder) || !IsValidLibraryName(name)) return nullptr;
    // A file whose name another request holds is being made, moved or removed: not a library
    // yet, or no longer one.
    const std::string key = text::NameKey(name);
    if (NameReservations::Get().HeldByAnotherThread(key)) return nullptr;
    std::optional<std::filesystem::path> file = FindLibraryFile(folder, name);
    if (!file || !files::IsReadable(*file) || files::IsFolder(*file)) return nullptr;
    auto library = std::make_shared<SpotColorLibrary>(*file);
    if (!library->Live()) {
      LogStoreFailure("The library file " + file->string() + " could not be opened");
      return nullptr;
    }
    // Opening yielded: another request may have cached this library meanwhile, or taken the
    // name to move or remove its file.
    if (NameReservations::Get().HeldByAnotherThread(key) || !files::Exists(*file)) return nullptr;
    return AddToCache(std::move(library));
  } catch (const Error&) {
    return nullptr;
  }
}

void SpotColorLibrary::OpenAllLibraries(unsigned threads) {
  AssertBatonHeld();
  const std::filesystem::path folder = LibraryFolder();
  std::vector<std::string> names;
  try {
    names = ListLibraries();
  } catch (const Error&) {
    return;  // logged by the listing
  }
  // Thousands of libraries: one key each, not a search of the cache per library.
  std::unordered_set<std::string> cached_keys;
  for (const auto& library : TheStore().loaded) cached_keys.insert(text::NameKey(library->name()));
  std::vector<std::filesystem::path> files;
  for (const std::string& name : names) {
    try {
      if (cached_keys.contains(text::NameKey(name)) || folder.empty() || !IsValidLibraryName(name))
        continue;
      std::optional<std::filesystem::path> file = FindLibraryFile(folder, name);
      if (file && files::IsReadable(*file) && !files::IsFolder(*file)) files.push_back(*file);
    } catch (const Error&) {
      // Not opened, as GetLibrary would not.
    }
    Yield();
  }
  if (files.empty()) return;
  (void)LibraryKey();  // made once, before the workers need it
  std::vector<std::shared_ptr<SpotColorLibrary>> opened(files.size());
  {
    // Each file is opened by one worker alone, into a library no one else knows yet; nothing
    // shared is touched.
    BatonReleaser release;
    ForEachIndexInParallel(files.size(), threads, [&](size_t i) {
      try {
        auto library = std::make_shared<SpotColorLibrary>(files[i]);
        if (library->Live()) opened[i] = std::move(library);
      } catch (const std::exception&) {
        // Not opened, as GetLibrary would not.
      }
    });
  }
  // No yield from the keys' making to the last append: the cache keeps one object per name.
  cached_keys.clear();
  for (const auto& library : TheStore().loaded) cached_keys.insert(text::NameKey(library->name()));
  for (size_t i = 0; i < opened.size(); ++i) {
    if (!opened[i]) {
      LogStoreFailure("The library file " + files[i].string() + " could not be opened");
    } else if (cached_keys.insert(text::NameKey(opened[i]->name())).second) {
      TheStore().loaded.push_back(std::move(opened[i]));
    }
  }
}

std::shared_ptr<SpotColorLibrary> SpotColorLibrary::addNew(std::string_view given_name) {
  AssertBatonHeld();
  const std::filesystem::path folder = LibraryFolder();
  if (folder.empty()) throw NilObjectError("The library folder is not set");
  const std::string name = text::ToNfc(given_name);
  if (!IsValidLibraryName(name)) return nullptr;
  // The file has a name no one else knows until it is placed, and placing never replaces a
  // file: nothing shared is touched, so its syncs hold up no other request.
  BatonReleaser release;
  if (FindLibraryFile(folder, name)) return nullptr;
  // Built under a hidden name and renamed into place once its tables exist, so a crash never
  // leaves a listed library file that does not open (and whose name could not be used again).
  const std::filesystem::path temp = folder / (".new-" + crypto::NewUuidHex() + ".part");
  const std::filesystem::path file = folder / LibraryFileName(name);
  bool placed;
  {
    SpotColorLibrary built(temp);
    built.disconnect();
    placed = built.Live() && files::RenameNoReplace(Files(), temp, file);
    if (!placed) files::RemoveFile(Files(), temp);
  }
  LibraryList::Global().Refresh(file);
  // Never built in place instead: a failing disk could leave that half-built file listed.
  if (!placed) return std::make_shared<SpotColorLibrary>();
  return std::make_shared<SpotColorLibrary>(file);
}

bool SpotColorLibrary::CanAddLibraryWithName(std::string_view name) {
  AssertBatonHeld();
  for (const std::string& listed : ListLibraries()) {
    if (text::NamesMatch(listed, name)) return false;
    Yield();
  }
  return true;
}

std::shared_ptr<SpotColorLibrary> SpotColorLibrary::createLibrary(std::string_view given_name) {
  AssertBatonHeld();
  const std::string name = text::ToNfc(given_name);
  if (!CanAddLibraryWithName(name)) return nullptr;
  const std::filesystem::path folder = LibraryFolder();
  if (folder.empty() || !files::IsFolder(folder) || !IsValidLibraryName(name)) return nullptr;
  std::shared_ptr<SpotColorLibrary> library = addNew(name);
  if (!library || !library->Live()) return nullptr;
  return AddToCache(std::move(library));
}

std::filesystem::path SpotColorLibrary::NewUploadPath() {
  AssertBatonHeld();
  const std::filesystem::path folder = LibraryFolder();
  if (folder.empty()) return {};
  return folder / (".upload-" + crypto::NewUuidHex() + ".part");
}

std::shared_ptr<SpotColorLibrary> SpotColorLibrary::StoreUploadedLibrary(std::string_view name,
                                                                         std::string_view bytes,
                                                                         std::string* failure) {
  AssertBatonHeld();
  std::string ignored;
  std::string& why = failure ? *failure : ignored;
  if (!IsValidLibraryName(text::ToNfc(name))) {
    why = "the name cannot name a library";
    return nullptr;
  }
  // Written under a hidden name first, so an upload cut short never shows as a library.
  const std::filesystem::path temp = NewUploadPath();
  if (temp.empty()) {
    why = "there is no library folder";
    return nullptr;
  }
  bool written;
  {
    // A file of its own name that no one else knows: the bytes (up to the upload limit) go to
    // disk while other requests run.
    BatonReleaser release;
    written = files::CreateExclusive(Files(), temp, bytes);
  }
  if (!written) {
    why = "the upload could not be written";
    return nullptr;
  }
  return StoreUploadedFile(name, temp, failure);
}

std::shared_ptr<SpotColorLibrary> SpotColorLibrary::StoreUploadedFile(
    std::string_view given_name, const std::filesystem::path& temp, std::string* failure) {
  AssertBatonHeld();
  std::string ignored;
  std::string& why = failure ? *failure : ignored;
  const std::string name = text::ToNfc(given_name);
  const std::filesystem::path folder = LibraryFolder();
  if (folder.empty() || !IsValidLibraryName(name)) {
    files::RemoveFile(temp);
    why = folder.empty() ? "there is no library folder" : "the name cannot name a library";
    return nullptr;
  }
  {
    // Checked before it is placed, so that nothing of a refused file is ever opened as a
    // library. The file is this request's own.
    files::FileSystem& fs = Files();
    BatonReleaser release;
    why = SchemaProblem(temp, fs);
  }
  if (!why.empty()) {
    files::RemoveFile(Files(), temp);
    why = "the upload is no library file: " + why;
    return nullptr;
  }
  for (int n = 1;; ++n, Yield()) {
    const std::string candidate = n > 1 ? NumberedName(name, n) : name;
    if (!IsValidLibraryName(candidate)) break;
    // The candidate's test and the rename are one step for every request that reserves names;
    // the rename itself never replaces a file.
    NameReservation reserved = ReserveNames({candidate});
    const std::filesystem::path placed = folder / LibraryFileName(candidate);
    std::shared_ptr<SpotColorLibrary> library;
    {
      BatonReleaser release;
      if (FindLibraryFile(folder, candidate) || !files::RenameNoReplace(Files(), temp, placed))
        continue;
      LibraryList::Global().Refresh(placed);
      // An upload that does not open as a library leaves nothing behind.
      try {
        library = std::make_shared<SpotColorLibrary>(placed);
      } catch (const std::exception&) {
        library.reset();
      }
      if (!library || !library->Live()) {
        library.reset();  // closes the file before it goes
        files::RemoveFile(Files(), placed);
        LibraryList::Global().Refresh(placed);
        why = "the placed upload did not open as a library";
        return nullptr;
      }
    }
    return AddToCache(std::move(library));
  }
  files::RemoveFile(Files(), temp);
  why = "the upload could not be placed under a free name";
  return nullptr;
}

// --- One library

SpotColorLibrary::SpotColorLibrary(const std::filesystem::path& file) { Constructor(file); }

SpotColorLibrary::~SpotColorLibrary() {
  OpenLibraryFiles::Get().Forget(this);
  if (db_) db_->Close();
}

void SpotColorLibrary::Constructor(const std::filesystem::path& file) {
  if (file.empty()) return;
  auto hold = Hold();
  std::shared_ptr<sqlite::Database> db = GetDatabase(file, LibraryKey(), kFileVersion);
  if (!db) return;
  file_ = file;
  name_ = LibraryNameOfFile(file);
  db_ = std::move(db);
  OpenExisting();
}

void SpotColorLibrary::OpenExisting() {
  auto hold = Hold();
  // Read into lists of their own and put in place at once: a summary taken while this yields
  // sees the colours before or after, never some of them.
  std::vector<std::shared_ptr<CMColor>> loaded;
  std::unordered_map<const CMColor*, int64_t> loaded_rows;
  auto put_in_place = [&] {
    Colors = std::move(loaded);
    row_ids_ = std::move(loaded_rows);
    RebuildNameIndex();
    ++change_count_;
  };
  if (!db_) return put_in_place();
  // Row by row, each text read where SQLite holds it: the library's lock keeps the connection
  // to this loop.
  std::unique_ptr<sqlite::Statement> rows;
  try {
    rows = Connection().Prepare("select data, type, rowid from colors");
  } catch (const Error&) {
    return put_in_place();  // no colors table: an empty library
  }
  std::string scratch;
  for (; rows->NextRow(); Yield()) {
    try {
      const Json data = Json::Parse(rows->ColumnText(0, scratch));
      switch (rows->ColumnInteger(1)) {
        case 0: {
          auto color = std::make_shared<cmSpectral>();
          color->Constructor(&data);
          loaded_rows[color.get()] = rows->ColumnInteger(2);
          loaded.push_back(std::move(color));
          break;
        }
        case 1: {
          auto color = std::make_shared<CMLab>();
          color->Constructor(&data);
          // A row whose data held no Lab values would make every summary of the library fail.
          if (color->ChannelCount() == 3) {
            loaded_rows[color.get()] = rows->ColumnInteger(2);
            loaded.push_back(std::move(color));
          }
          break;
        }
        default:
          break;
      }
    } catch (const Error&) {
      // The row is skipped; the others load.
    }
  }
  rows.reset();
  // A file that fails part way (a damaged page) opens with no colours, not some of them.
  if (db_->Error()) {
    loaded.clear();
    loaded_rows.clear();
  }
  put_in_place();
  // The colours now live in memory; the pages read to load them would stay cached for the life
  // of the process, in every library at once.
  db_->ExecuteSQL("pragma shrink_memory");
}

bool SpotColorLibrary::Delete() {
  AssertBatonHeld();
  auto hold = Hold();
  bool removed = true;
  {
    // The library's lock keeps its file to this request, and the library stays cached, so a
    // request meanwhile sees it as it was before the delete.
    BatonReleaser release;
    if (db_) db_->Close();
    OpenLibraryFiles::Get().Forget(this);
    if (!file_.empty()) {
      removed = files::RemoveFile(Files(), file_);
      if (removed) removed = RemoveLeftoverJournal(Files(), file_);
      LibraryList::Global().Refresh(file_);
    }
  }
  std::erase_if(TheStore().loaded, [this](const auto& cached) { return cached.get() == this; });
  db_.reset();
  file_.clear();
  ++change_count_;
  return removed;
}

void SpotColorLibrary::rename(std::string_view given_name) {
  AssertBatonHeld();
  auto hold = Hold();
  if (!db_) return;
  const std::filesystem::path folder = LibraryFolder();
  const std::string new_name = text::ToNfc(given_name);
  if (folder.empty() || !IsValidLibraryName(new_name)) return;
  const std::filesystem::path wanted = folder / LibraryFileName(new_name);
  bool moved = false;
  std::shared_ptr<sqlite::Database> reopened;
  {
    // The library's lock keeps its file and connection to this request and the callers hold
    // both names; readers meanwhile see the library under its old name, with its colours.
    BatonReleaser release;
    db_->Close();
    OpenLibraryFiles::Get().Forget(this);
    std::optional<std::filesystem::path> clash = FindLibraryFile(folder, new_name);
    // A name that matches the old one finds the library's own file. A journal left at the new
    // name by a crash would be taken for this file's own.
    if ((!clash || *clash == file_) && RemoveLeftoverJournal(Files(), wanted) &&
        files::RenameNoReplace(Files(), file_, wanted)) {
      moved = true;
      RemoveLeftoverJournal(Files(), file_);
      LibraryList::Global().Refresh(file_);
      LibraryList::Global().Refresh(wanted);
    }
    reopened = GetDatabase(moved ? wanted : file_, LibraryKey(), kFileVersion);
  }
  db_ = std::move(reopened);
  if (!db_) {
    file_.clear();  // not live: the name stays the old one
  } else {
    OpenLibraryFiles::Get().Used(this);
    if (moved) {
      file_ = wanted;
      name_ = new_name;
    }
  }
  ++change_count_;
}

void SpotColorLibrary::disconnect() {
  auto hold = Hold();
  if (db_) db_->Close();
  OpenLibraryFiles::Get().Forget(this);
}

sqlite::Database& SpotColorLibrary::Connection() {
  if (!db_) throw DatabaseError("The library " + name_ + " has no file");
  if (!db_->IsConnected() && !Reconnect(*db_)) {
    const std::string message = db_->ErrorMessage();
    LogStoreFailure("The library file " + file_.string() + " could not be opened: " + message);
    throw DatabaseError(message);
  }
  OpenLibraryFiles::Get().Used(this);
  return *db_;
}

bool SpotColorLibrary::CloseIfIdle() {
  if (!lock_.TryLock()) return false;
  if (db_) db_->Close();
  lock_.Unlock();
  return true;
}

void SpotColorLibrary::reconnect() {
  auto hold = Hold();
  if (!db_ || file_.empty()) return;
  db_->Close();
  db_ = GetDatabase(file_, LibraryKey(), kFileVersion);
  if (db_) {
    OpenLibraryFiles::Get().Used(this);
  } else {
    OpenLibraryFiles::Get().Forget(this);
  }
}

// --- Events of SQLiteHelper

bool SpotColorLibrary::Event_CreateTables(sqlite::Database& db) {
  return db.ExecuteSQL(kColorsTableSql);
}

bool SpotColorLibrary::Event_AddInitialData(sqlite::Database&) { return true; }

// Library files have no upgrade steps; a file recorded below version 1 does not open.
int SpotColorLibrary::Event_Update(sqlite::Database&, int) { return 0; }

void SpotColorLibrary::Event_Error(SQLErrorType) {}

}  // namespace tolvane
