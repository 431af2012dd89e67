// The library store: the library folder, its listing, the cache of open libraries, and the
// creation, upload and placing of library files.
//
// Lock rules: the store's state (library/library_store.h) is the baton's, except the file
// system, which is set before any request. File work (creating, placing and syncing files) runs
// with the baton released, kept atomic for other requests by a name reservation
// (library/name_reservations.h) or by a name that no one else knows yet (a hidden temporary
// file). Lock order: names, then a library, then the baton. Anything that may yield re-checks the
// cache before it adds to it.
#include "library/library_store.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <unordered_set>

#include "foundation/server_log.h"
#include "library/library_files.h"
#include "library/library_list.h"
#include "library/name_reservations.h"
#include "platform/crypto/crypto.h"
#include "platform/errors/errors.h"
#include "platform/files/files.h"
#include "platform/text/names.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"
#include "platform/threads/parallel.h"

namespace tolvane {

LibraryStore& TheStore() {
  static LibraryStore* const store = new LibraryStore();  // lives until the process ends
  return *store;
}

void LogStoreFailure(const std::string& line) {
  // File names in the folder may come from anywhere.
  WriteLogFromAnyThread(text::EscapeControlCharacters(line));
}

void SpotColorLibrary::Init(std::string_view app_folder_name, files::FileSystem& fs) {
  AssertBatonHeld();
  TheStore().fs = &fs;
  const std::filesystem::path app_folder = files::SharedDataFolder() / app_folder_name;
  if (!files::CreateFolder(app_folder)) return;
  const std::filesystem::path folder = app_folder / kLibrariesFolderName;
  if (!files::CreateFolder(folder)) return;
  TheStore().folder = folder;
  LibraryList::Global().Reset();
  // The cache follows the files the folder's watch reports, on the watch's own thread.
  LibraryList::Global().SetFollower(&SpotColorLibrary::RetireUnboundFiles);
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

namespace {

// Removes the journals of library files in `folder` for which `leftover(file, journal)` holds;
// answers how many went.
int RemoveJournals(files::FileSystem& fs, const std::filesystem::path& folder,
                   const std::function<bool(const std::filesystem::path&,
                                            const std::filesystem::path&)>& leftover) {
  if (folder.empty()) return 0;
  int removed = 0;
  try {
    for (const std::string& child : files::ListFolder(fs, folder)) {
      if (!child.ends_with(kJournalSuffix)) continue;
      const std::string file = child.substr(0, child.size() - kJournalSuffix.size());
      if (HasLibraryExtension(file) && !files::IsFolder(folder / child) &&
          leftover(folder / file, folder / child) && files::RemoveFile(fs, folder / child)) {
        ++removed;
      }
    }
  } catch (const Error&) {
    // A folder that cannot be read is reported by the listing of libraries.
  }
  return removed;
}

}  // namespace

int SpotColorLibrary::RemoveOrphanedJournals() {
  AssertBatonHeld();
  return RemoveJournals(Files(), LibraryFolder(),
                        [](const auto& file, const auto&) { return !files::Exists(file); });
}

int SpotColorLibrary::RemoveJournalsThatAreNotHot() {
  AssertBatonHeld();
  return RemoveJournals(Files(), LibraryFolder(), [](const auto& file, const auto& journal) {
    return files::Exists(file) && !IsHotJournal(journal);
  });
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

void SpotColorLibrary::ResetForTesting() {
  AssertBatonHeld();
  LibraryStore& store = TheStore();
  store.folder.clear();
  CacheErase([](const SpotColorLibrary&) { return true; });
  store.cxf_reader = nullptr;
  store.fs = &files::FileSystem::Default();
  LibraryList::Global().Reset();
}

std::vector<std::string> SpotColorLibrary::ListLibraries() {
  AssertBatonHeld();
  std::vector<std::string> names;
  const std::filesystem::path folder = LibraryFolder();
  if (folder.empty()) return names;
  uint64_t generation = 0;
  std::vector<std::string> children;
  try {
    if (!files::CreateFolder(folder)) throw InvalidArgumentError("it is missing");
    // Watched before it is read: a change during the read is seen by one or the other.
    generation = LibraryList::Global().BeginWalk(folder);
    children = files::ListFolder(Files(), folder);
  } catch (const Error& e) {
    LogStoreFailure("The library folder " + folder.string() + " could not be read: " + e.what());
    throw InvalidArgumentError("The library folder could not be read");
  }
  for (const std::string& child : children) {
    if (ListsAsLibrary(folder / child)) names.push_back(LibraryNameOfFile(child));
    Yield();
  }
  // Of two spellings of one name, the one listed already or opened by the server stays.
  const std::shared_ptr<const LibraryList::Snapshot> listed = LibraryList::Global().Current();
  Spellings spellings =
      OneSpellingEach(std::move(names), [&](const std::string& name) REQUIRES(baton) {
        if (listed && listed->folder == folder &&
            std::ranges::find(listed->names, name) != listed->names.end())
          return true;
        for (const auto& cached : TheStore().loaded)
          if (!cached->Retired() && cached->file_ == folder / LibraryFileName(name)) return true;
        return false;
      });
  for (const std::string& line : LibraryList::Global().NoteOtherSpellings(folder, spellings))
    LogStoreFailure(line);
  names = spellings.listed;
  LibraryList::Global().Publish(folder, std::move(spellings), generation);
  return names;
}

std::shared_ptr<SpotColorLibrary> SpotColorLibrary::AddToCache(
    std::shared_ptr<SpotColorLibrary> library) {
  for (;;) {
    std::shared_ptr<SpotColorLibrary> cached = SearchCache(library->name());
    // No yield between the search that finds none and the append: one object per name.
    if (!cached) break;
    if (cached == library) return cached;
    if (!cached->Retired()) {
      // A library of that name whose file is still its own stays; one whose file went or was
      // replaced gives way to the library just opened from the name's file.
      auto hold = cached->Hold();  // may yield: the search is made again
      if (!cached->RetireIfUnbound()) {
        if (SearchCache(library->name()) == cached) return cached;
        continue;
      }
    }
    CacheErase([&](const SpotColorLibrary& other) { return &other == cached.get(); });
  }
  CacheAppend(library);
  return library;
}

bool SpotColorLibrary::StillBound(const std::shared_ptr<SpotColorLibrary>& library) {
  if (library->Retired()) return false;
  if (!library->lock_.TryLock()) return true;
  const bool retired = library->RetireIfUnbound();
  library->lock_.Unlock();
  return !retired;
}

LibraryList::Followed SpotColorLibrary::RetireUnboundFiles(
    const std::vector<std::filesystem::path>& files, bool every) NO_THREAD_SAFETY_ANALYSIS {
  std::unordered_set<std::string> changed;
  for (const auto& file : files) changed.insert(file.string());
  std::vector<std::shared_ptr<SpotColorLibrary>> named;
  {
    // The cache and each cached library's file change only under the view's writer.
    ViewReader view;
    for (const auto& cached : TheStore().loaded) {
      if (!cached->Retired() && (every || changed.contains(cached->file_.string())))
        named.push_back(cached);
    }
  }
  LibraryList::Followed followed;
  for (const auto& library : named) {
    // Its own writes and file work are done under its lock: what is seen now is another's. A
    // request holding it is not waited for; the file is judged again later.
    if (!library->lock_.TryLock()) {
      followed.busy.push_back(library->file_);
      continue;
    }
    library->RetireIfUnbound(&followed.lines);
    library->lock_.Unlock();
  }
  return followed;
}

void SpotColorLibrary::CacheAppend(std::shared_ptr<SpotColorLibrary> library) {
  AssertBatonHeld();
  ViewWriter view;
  library->cached_.store(true, std::memory_order_relaxed);
  TheStore().loaded.push_back(std::move(library));
}

void SpotColorLibrary::CacheErase(const std::function<bool(const SpotColorLibrary&)>& goes) {
  AssertBatonHeld();
  // The test runs before the writer comes in: it may look at files.
  std::vector<const SpotColorLibrary*> going;
  for (const auto& cached : TheStore().loaded)
    if (goes(*cached)) going.push_back(cached.get());
  if (going.empty()) return;
  ViewWriter view;
  std::erase_if(TheStore().loaded, [&](const auto& cached) {
    if (std::ranges::find(going, cached.get()) == going.end()) return false;
    cached->cached_.store(false, std::memory_order_relaxed);
    return true;
  });
}

std::shared_ptr<SpotColorLibrary> SpotColorLibrary::SearchCache(std::string_view name)
    NO_THREAD_SAFETY_ANALYSIS {
  // Held: the baton (its callers say which way) or the view.
  for (const auto& cached : TheStore().loaded) {
    if (text::NamesMatch(cached->name_, name)) return cached;
  }
  return nullptr;
}

std::shared_ptr<SpotColorLibrary> SpotColorLibrary::FindCached(std::string_view name) {
  std::shared_ptr<SpotColorLibrary> found = SearchCache(name);
  return found && !found->Retired() ? found : nullptr;
}

std::shared_ptr<SpotColorLibrary> SpotColorLibrary::FindCachedInView(std::string_view name)
    NO_THREAD_SAFETY_ANALYSIS {
  // A retired library waits for a holder of the whole baton to take it out and open the file
  // afresh.
  std::shared_ptr<SpotColorLibrary> found = SearchCache(name);
  return found && !found->Retired() ? found : nullptr;
}

std::shared_ptr<SpotColorLibrary> SpotColorLibrary::FindBound(std::string_view name) {
  AssertBatonHeld();
  // No yield: StillBound only tries the library's lock.
  while (std::shared_ptr<SpotColorLibrary> cached = SearchCache(name)) {
    if (StillBound(cached)) return cached;
    CacheErase([&](const SpotColorLibrary& other) { return &other == cached.get(); });
  }
  return nullptr;
}

void SpotColorLibrary::ForgetUnbound(std::string_view name) {
  AssertBatonHeld();
  while (std::shared_ptr<SpotColorLibrary> cached = SearchCache(name)) {
    if (!cached->Retired()) {
      auto hold = cached->Hold();  // may yield: the search is made again
      if (!cached->RetireIfUnbound()) return;
    }
    CacheErase([&](const SpotColorLibrary& other) { return &other == cached.get(); });
  }
}

namespace {

// The names whose library files a thread is opening for the cache. One opening a name at a time:
// a second connection reading the file while the first library, cached meanwhile, commits a
// change would find the file locked, and fail its opening or make the commit fail.
NameReservations& Openings() {
  static NameReservations* const openings = new NameReservations();  // lives as the store does
  return *openings;
}

std::atomic<uint64_t> cache_openings{0};

// Holds the opening of one name key for a scope, waiting with the baton released while another
// thread has it.
class OpeningOf {
 public:
  explicit OpeningOf(std::string key) : keys_{std::move(key)} { Openings().Hold(keys_); }
  ~OpeningOf() { Openings().Release(keys_); }
  OpeningOf(const OpeningOf&) = delete;
  OpeningOf& operator=(const OpeningOf&) = delete;

 private:
  const std::vector<std::string> keys_;
};

}  // namespace

std::shared_ptr<SpotColorLibrary> SpotColorLibrary::GetLibrary(std::string_view name) {
  AssertBatonHeld();
  try {
    if (auto cached = FindBound(name)) return cached;
    const std::filesystem::path folder = LibraryFolder();
    if (folder.empty() || !IsValidLibraryName(name)) return nullptr;
    const std::string key = text::NameKey(name);
    OpeningOf opening(key);
    if (auto cached = FindBound(name)) return cached;  // opened by another meanwhile
    // A file whose name another request holds is being made, moved or removed: not a library
    // yet, or no longer one.
    if (NameReservations::Get().HeldByAnotherThread(key)) return nullptr;
    std::optional<std::filesystem::path> file;
    std::shared_ptr<SpotColorLibrary> library;
    {
      // The folder is looked in and the file read into a library no one else knows yet:
      // nothing shared is touched.
      BatonReleaser release;
      if (!files::IsFolder(folder)) return nullptr;
      file = FindLibraryFile(folder, name);
      // Another spelling of the name is served from the listed one's file.
      if (file) file = LibraryList::Global().ListedFile(*file);
      if (!file || !files::IsReadable(*file) || files::IsFolder(*file)) return nullptr;
      cache_openings.fetch_add(1, std::memory_order_relaxed);
      library = std::make_shared<SpotColorLibrary>(*file);
    }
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

uint64_t SpotColorLibrary::CacheOpeningsForTesting() { return cache_openings.load(); }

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
      CacheAppend(std::move(opened[i]));
    }
  }
}

void SpotColorLibrary::CloseAllFiles() {
  AssertBatonHeld();
  // A copy: the list may change while a library's lock is awaited.
  const std::vector<std::shared_ptr<SpotColorLibrary>> libraries = TheStore().loaded;
  for (const auto& library : libraries) library->disconnect();
}

std::shared_ptr<SpotColorLibrary> SpotColorLibrary::addNew(std::string_view given_name,
                                                           bool* listed) {
  AssertBatonHeld();
  const std::filesystem::path folder = LibraryFolder();
  if (folder.empty()) throw NilObjectError("The library folder is not set");
  const std::string name = text::ToNfc(given_name);
  if (!IsValidLibraryName(name)) return nullptr;
  std::shared_ptr<SpotColorLibrary> library;
  {
    // The file has a name no one else knows until it is placed, and placing never replaces a
    // file: nothing shared is touched, so its syncs hold up no other request.
    BatonReleaser release;
    if (std::optional<std::filesystem::path> existing = FindLibraryFile(folder, name)) {
      if (listed) *listed = ListsAsLibrary(*existing);
      return nullptr;
    }
    // Built under a hidden name and renamed into place once its tables exist, so a crash never
    // leaves a listed library file that does not open (and whose name could not be used again).
    const std::filesystem::path temp = folder / (".new-" + crypto::NewUuidHex() + ".part");
    const std::filesystem::path file = folder / LibraryFileName(name);
    bool placed;
    {
      SpotColorLibrary built(temp, Opening::kCreate);
      built.disconnect();
      placed = built.Live() && files::RenameNoReplace(Files(), temp, file);
      if (!placed) files::RemoveFile(Files(), temp);
    }
    LibraryList::Global().Refresh(file);
    if (!placed) {
      // A file of the name placed beside the server meanwhile took the name first.
      if (std::optional<std::filesystem::path> existing = FindLibraryFile(folder, name)) {
        if (listed) *listed = ListsAsLibrary(*existing);
        return nullptr;
      }
      // Never built in place instead: a failing disk could leave that half-built file listed.
      return std::make_shared<SpotColorLibrary>();
    }
    library = std::make_shared<SpotColorLibrary>(file);
  }
  // A library of the name whose file went beside the server no longer stands for it.
  ForgetUnbound(name);
  return library;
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
    if (why.empty()) why = ToRollbackJournal(temp, fs);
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

}  // namespace tolvane
