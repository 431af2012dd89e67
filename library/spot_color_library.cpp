#include "library/spot_color_library.h"

#include <algorithm>
#include <atomic>

#include "colour/cm_lab.h"
#include "colour/cm_spectral.h"
#include "library/library_files.h"
#include "platform/crypto/crypto.h"
#include "platform/errors/errors.h"
#include "platform/files/files.h"
#include "platform/text/names.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"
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

}  // namespace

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
  Store& store = TheStore();
  store.folder.clear();
  store.loaded.clear();
  store.cxf_reader = nullptr;
  store.fs = &files::FileSystem::Default();
}

std::vector<std::string> SpotColorLibrary::ListLibraries() {
  AssertBatonHeld();
  std::vector<std::string> names;
  const std::filesystem::path folder = LibraryFolder();
  if (folder.empty() || !files::CreateFolder(folder)) return names;
  try {
    for (const std::string& child : files::ListFolder(Files(), folder)) {
      if (HasLibraryExtension(child) && !files::IsFolder(folder / child) &&
          files::IsReadable(folder / child)) {
        names.push_back(LibraryNameOfFile(child));
      }
      Yield();
    }
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return text::CompareIgnoreCase(a, b) < 0;
    });
  } catch (const Error&) {
    // Ends the listing with what was gathered.
  }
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
    std::optional<std::filesystem::path> file = FindLibraryFile(folder, name);
    if (!file || !files::IsReadable(*file) || files::IsFolder(*file)) return nullptr;
    auto library = std::make_shared<SpotColorLibrary>(*file);
    if (!library->Live()) return nullptr;
    // Opening yielded: another request may have cached this library meanwhile.
    return AddToCache(std::move(library));
  } catch (const Error&) {
    return nullptr;
  }
}

void SpotColorLibrary::OpenAllLibraries(unsigned threads) {
  AssertBatonHeld();
  const std::filesystem::path folder = LibraryFolder();
  std::vector<std::filesystem::path> files;
  for (const std::string& name : ListLibraries()) {
    try {
      bool cached = false;
      for (const auto& library : TheStore().loaded)
        cached = cached || text::NamesMatch(library->name(), name);
      if (cached || folder.empty() || !IsValidLibraryName(name)) continue;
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
  for (std::shared_ptr<SpotColorLibrary>& library : opened) {
    if (library) AddToCache(std::move(library));
    Yield();
  }
}

std::shared_ptr<SpotColorLibrary> SpotColorLibrary::addNew(std::string_view given_name) {
  AssertBatonHeld();
  const std::filesystem::path folder = LibraryFolder();
  if (folder.empty()) throw NilObjectError("The library folder is not set");
  const std::string name = text::ToNfc(given_name);
  if (!IsValidLibraryName(name) || FindLibraryFile(folder, name)) return nullptr;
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
  std::filesystem::path placed;
  for (int n = 1; placed.empty(); ++n) {
    const std::string candidate = n > 1 ? NumberedName(name, n) : name;
    if (!IsValidLibraryName(candidate)) break;
    // No yield between the test and the rename; the rename itself never replaces a file.
    if (!FindLibraryFile(folder, candidate) &&
        files::RenameNoReplace(Files(), temp, folder / LibraryFileName(candidate))) {
      placed = folder / LibraryFileName(candidate);
    } else {
      Yield();
    }
  }
  if (placed.empty()) {
    files::RemoveFile(Files(), temp);
    why = "the upload could not be placed under a free name";
    return nullptr;
  }
  // An upload that does not open as a library leaves nothing behind.
  std::shared_ptr<SpotColorLibrary> library;
  try {
    library = std::make_shared<SpotColorLibrary>(placed);
  } catch (const std::exception&) {
    library.reset();
  }
  if (!library || !library->Live()) {
    library.reset();  // closes the file before it goes
    files::RemoveFile(Files(), placed);
    why = "the placed upload did not open as a library";
    return nullptr;
  }
  return AddToCache(std::move(library));
}

// --- One library

SpotColorLibrary::SpotColorLibrary(const std::filesystem::path& file) { Constructor(file); }

SpotColorLibrary::~SpotColorLibrary() {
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
    rows = db_->Prepare("select data, type, rowid from colors");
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
  auto& loaded = TheStore().loaded;
  std::erase_if(loaded, [this](const auto& cached) { return cached.get() == this; });
  if (db_) {
    db_->Close();
    db_.reset();
  }
  bool removed = true;
  if (!file_.empty()) {
    removed = files::RemoveFile(Files(), file_);
    file_.clear();
  }
  ++change_count_;
  return removed;
}

void SpotColorLibrary::rename(std::string_view given_name) {
  AssertBatonHeld();
  auto hold = Hold();
  if (!db_) return;
  const std::filesystem::path folder = LibraryFolder();
  const std::filesystem::path old_file = file_;
  const std::string old_name = name_;
  db_->Close();
  db_.reset();
  file_.clear();
  ++change_count_;
  std::filesystem::path target = old_file;
  const std::string new_name = text::ToNfc(given_name);
  if (!folder.empty() && IsValidLibraryName(new_name)) {
    const std::filesystem::path wanted = folder / LibraryFileName(new_name);
    std::optional<std::filesystem::path> clash = FindLibraryFile(folder, new_name);
    // A name that matches the old one finds the library's own file.
    if ((!clash || *clash == old_file) && files::RenameNoReplace(Files(), old_file, wanted)) {
      target = wanted;
      // Lookups during the reopening find this object under its new name.
      name_ = new_name;
    }
  }
  Constructor(target);
  if (!db_) name_ = old_name;
}

void SpotColorLibrary::disconnect() {
  auto hold = Hold();
  if (db_) db_->Close();
}

void SpotColorLibrary::reconnect() {
  auto hold = Hold();
  if (!db_ || file_.empty()) return;
  db_->Close();
  db_ = GetDatabase(file_, LibraryKey(), kFileVersion);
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
