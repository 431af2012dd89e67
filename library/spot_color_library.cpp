// One library: opening its file and loading its colours, deleting and renaming its file, and
// its connection within the set of open files.
//
// Lock rules (library/spot_color_library.h): the file and connection are touched only under the
// library's lock; the colours, name and file change only under that lock and the baton together.
// File work runs with the baton released under the library's lock (and, for a rename, the
// callers' name reservations). Lock order: names, then the library, then the baton, then the set
// of open files.
#include "library/spot_color_library.h"

#include <algorithm>
#include <unordered_map>

#include "colour/cm_lab.h"
#include "colour/cm_spectral.h"
#include "library/library_files.h"
#include "library/library_list.h"
#include "library/library_store.h"
#include "library/open_library_files.h"
#include "platform/errors/errors.h"
#include "platform/files/files.h"
#include "platform/text/names.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"

namespace tolvane {

SpotColorLibrary::SpotColorLibrary(const std::filesystem::path& file, Opening opening) {
  Constructor(file, opening);
}

SpotColorLibrary::~SpotColorLibrary() {
  OpenLibraryFiles::Get().Forget(this);
  if (db_) db_->Close();
}

void SpotColorLibrary::Constructor(const std::filesystem::path& file, Opening opening) {
  if (file.empty()) return;
  auto hold = Hold();
  std::shared_ptr<sqlite::Database> db =
      opening == Opening::kCreate ? GetDatabase(file, LibraryKey(), kFileVersion)
                                  : GetExistingDatabase(file, LibraryKey(), kFileVersion);
  if (!db) return;
  AssertMayWrite();
  file_ = file;
  name_ = LibraryNameOfFile(file);
  db_ = std::move(db);
  OpenExisting();
  NoteFileIdentity();
}

void SpotColorLibrary::NoteFileIdentity() { identity_ = IdentityOf(FileUnderLock()); }

bool SpotColorLibrary::RetireIfUnbound(std::vector<std::string>* lines) {
  if (Retired()) return true;
  const std::filesystem::path& file = FileUnderLock();
  if (file.empty() || !db_) return false;  // not live: nothing is served from a file
  const std::optional<FileIdentity> now = IdentityOf(file);
  if (now && identity_ && *now == *identity_) return false;
  const char* what = !now                                     ? " went"
                     : identity_ && now->SameFile(*identity_) ? " was written"
                                                              : " was replaced";
  std::string line = "The library file " + file.string() + what +
                     " beside the server; what its name names is read afresh";
  Retire();
  if (lines) {
    lines->push_back(text::EscapeControlCharacters(line));
  } else {
    LogStoreFailure(line);
  }
  return true;
}

void SpotColorLibrary::Retire() {
  if (db_) db_->Close();
  db_.reset();
  OpenLibraryFiles::Get().Forget(this);
  retired_.store(true, std::memory_order_release);
}

void SpotColorLibrary::AssertMayWrite() const {
#if TOLVANE_CHECK_LOCKS
  if (!weak_from_this().expired()) AssertBatonHeld();
#endif
}

const std::string& SpotColorLibrary::NameUnderLock() const NO_THREAD_SAFETY_ANALYSIS {
  AssertMayReadUnderLock();
  return name_;
}

const std::filesystem::path& SpotColorLibrary::FileUnderLock() const NO_THREAD_SAFETY_ANALYSIS {
  AssertMayReadUnderLock();
  return file_;
}

void SpotColorLibrary::AssertMayChangeView() const {
  AssertMayWrite();
#if TOLVANE_CHECK_LOCKS
  if (cached_.load(std::memory_order_relaxed)) library_view.AssertWriter();
#endif
}

const std::string& SpotColorLibrary::NameInView() const NO_THREAD_SAFETY_ANALYSIS {
  return name_;
}

uint64_t SpotColorLibrary::ChangeCountInView() const NO_THREAD_SAFETY_ANALYSIS {
  return change_count_;
}

void SpotColorLibrary::PutColoursInPlace(std::vector<std::shared_ptr<CMColor>> colours,
                                         std::unordered_map<const CMColor*, int64_t> row_ids) {
  AssertMayWrite();
  // The index is made aside: readers of the view wait only for the swap.
  std::unordered_map<std::string, std::vector<std::shared_ptr<CMColor>>> index;
  for (const auto& color : colours) index[ColourNameKey(color->name)].push_back(color);
  ViewWriter view;
  Colors = std::move(colours);
  row_ids_ = std::move(row_ids);
  by_name_.swap(index);
  ++change_count_;
}

void SpotColorLibrary::OpenExisting() {
  auto hold = Hold();
  // Read into lists of their own and put in place at once: a summary taken while this yields
  // sees the colours before or after, never some of them.
  std::vector<std::shared_ptr<CMColor>> loaded;
  std::unordered_map<const CMColor*, int64_t> loaded_rows;
  auto put_in_place = [&] { PutColoursInPlace(std::move(loaded), std::move(loaded_rows)); };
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
    if (const std::filesystem::path& file = FileUnderLock(); !file.empty()) {
      removed = files::RemoveFile(Files(), file);
      if (removed) removed = RemoveLeftoverJournal(Files(), file);
      LibraryList::Global().Refresh(file);
    }
  }
  CacheErase([this](const SpotColorLibrary& cached) { return &cached == this; });
  db_.reset();
  ViewWriter view;
  file_.clear();
  ++change_count_;
  return removed;
}

void SpotColorLibrary::rename(std::string_view given_name, bool* taken) {
  AssertBatonHeld();
  auto hold = Hold();
  if (!db_) return;
  const std::filesystem::path folder = LibraryFolder();
  const std::string new_name = text::ToNfc(given_name);
  if (folder.empty() || !IsValidLibraryName(new_name)) return;
  const std::filesystem::path wanted = folder / LibraryFileName(new_name);
  bool moved = false;
  bool gone = false;
  std::shared_ptr<sqlite::Database> reopened;
  {
    // The library's lock keeps its file and connection to this request and the callers hold
    // both names; readers meanwhile see the library under its old name, with its colours.
    BatonReleaser release;
    const std::filesystem::path& file = FileUnderLock();
    db_->Close();
    OpenLibraryFiles::Get().Forget(this);
    // A file removed beside the server leaves nothing to rename, and nothing is made in its
    // place.
    gone = !files::Exists(file);
    if (gone) {
      LogStoreFailure("The library file " + file.string() + " went beside the server");
      Retire();
    }
    std::optional<std::filesystem::path> clash =
        gone ? std::nullopt : FindLibraryFile(folder, new_name);
    // A name that matches the old one finds the library's own file. A journal left at the new
    // name by a crash would be taken for this file's own.
    if (!gone && (!clash || *clash == file) && RemoveLeftoverJournal(Files(), wanted) &&
        files::RenameNoReplace(Files(), file, wanted)) {
      moved = true;
      RemoveLeftoverJournal(Files(), file);
      LibraryList::Global().Refresh(file);
      LibraryList::Global().Refresh(wanted);
    } else if (taken && !gone) {
      clash = FindLibraryFile(folder, new_name);
      *taken = clash && *clash != file;
    }
    // Opened again, never made: a file gone meanwhile leaves the library without one.
    if (!gone) reopened = GetExistingDatabase(moved ? wanted : file, LibraryKey(), kFileVersion);
  }
  if (gone) {
    CacheErase([this](const SpotColorLibrary& cached) { return &cached == this; });
    return;
  }
  db_ = std::move(reopened);
  if (db_) OpenLibraryFiles::Get().Used(this);
  ViewWriter view;
  if (!db_) {
    file_.clear();  // not live: the name stays the old one
  } else if (moved) {
    file_ = wanted;
    name_ = new_name;
  }
  ++change_count_;
  NoteFileIdentity();
}

void SpotColorLibrary::disconnect() {
  auto hold = Hold();
  if (db_) db_->Close();
  OpenLibraryFiles::Get().Forget(this);
}

sqlite::Database& SpotColorLibrary::Connection() {
  if (!db_) throw DatabaseError("The library " + NameUnderLock() + " has no file");
  if (!db_->IsConnected() && !Reconnect(*db_)) {
    const std::string message = db_->ErrorMessage();
    LogStoreFailure("The library file " + FileUnderLock().string() +
                    " could not be opened: " + message);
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
  if (!db_ || FileUnderLock().empty()) return;
  db_->Close();
  db_ = GetExistingDatabase(FileUnderLock(), LibraryKey(), kFileVersion);
  NoteFileIdentity();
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
