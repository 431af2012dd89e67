// SpotColorLibrary: one spot colour library, a named list of colour records (CMLab and
// cmSpectral) kept in an encrypted library file of its own ("<name>.tolva" in the library
// folder; format in library/library_files.h), and, as shared operations, the library store of
// the process: the library folder, its listing, and the cache of open libraries through which
// the client actions reach a library by name.
//
// Library names match by text::NameKey (trimmed, ignoring letter case and canonical
// equivalence), in the cache and in the folder alike; new names are stored in NFC. A name from
// a client reaches the file system only through IsValidLibraryName: a name that fails it names
// no library.
//
// A library's colours live in memory for the life of the process; its file is open only while
// it is in use, in a bounded set of open files (least recently used closed first), so a server
// holds any number of libraries within a few dozen descriptors.
//
// Runs under the baton: the cache, the folder and every library's colours are shared by all
// requests. The cache holds one object per library name: lookups re-check it after anything that
// may yield, before they add to it. Operations marked so may yield the baton; callers must not
// rely on a library's colours staying as they were across them. Readers that answer without
// the baton (a colour by name, a cached summary) see the cache, a library's name, name index and
// change count through the library view (library_view.h): these change under the whole baton
// and the view's writer together, in one step.
//
// Each library also has a lock of its own (Hold). Its file and connection are touched only under
// it, and its colours, name and file change only under it and the baton together, so readers
// need the baton alone. Writes commit with the baton released, so other requests go on during
// the syncs. Lock order: a library's lock comes before the baton. A thread may hold its library
// while it takes, yields or releases the baton; a thread that holds the baton never waits for a
// library's lock, but gives the baton up while it waits (Hold does so). A thread holds at most
// one library. The lock is re-entrant, so the operations below take it themselves and a request
// that changes a library holds it around all of them.
//
// File work (creating, renaming, placing and removing library files, and their syncs) runs with
// the baton released. What keeps it atomic for other requests is the library's lock and a
// reservation of the names involved (ReserveNames): a request that creates, renames, places or
// deletes reserves the names first, tests whether they are free and changes the files while it
// holds them, so the test and the change are one step for every other such request. Lock order:
// names, then a library, then the baton.
//
// Writers of colours build their change aside under the library's lock, without the baton, and
// hold the baton whole only to publish it in one step (library_publish.h).
//
// Where each concern lives, with its lock rules at its top: the store in library_store.cpp
// (its state in library_store.h), name reservations in name_reservations.h, the set of open
// files in open_library_files.h, the library lock in library_lock.h, one library in
// spot_color_library.cpp, its colours in library_colours.cpp, the publish step of a change of
// colours in library_publish.h (and .cpp), the view of readers without the baton in
// library_view.h, its summary in library_summary.cpp, imports in library_import.cpp.
#ifndef TOLVANE_LIBRARY_SPOT_COLOR_LIBRARY_H_
#define TOLVANE_LIBRARY_SPOT_COLOR_LIBRARY_H_

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "colour/cm_color.h"
#include "library/library_files.h"
#include "library/library_list.h"
#include "library/library_lock.h"
#include "library/library_view.h"
#include "library/sqlite_helper.h"
#include "platform/json/json.h"
#include "platform/sqlite/sqlite.h"
#include "platform/threads/baton.h"
#include "platform/threads/mutex.h"

namespace tolvane {

// Raised by a library summary whose request is no longer wanted.
class SummaryAbandoned : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SpotColorLibrary : public SQLiteHelper,
                         public std::enable_shared_from_this<SpotColorLibrary> {
 public:
  // The schema version of library files.
  static constexpr int kFileVersion = 1;
  // The folder that holds the library folder, in the shared application-data folder.
  static constexpr std::string_view kLibrariesFolderName = "Libraries";
  // The statement that makes the colour table of a library file. Stored; never change.
  static constexpr std::string_view kColorsTableSql =
      "create table colors (rowid integer primary key, id text, name text, data text, type "
      "integer)";

  // Reads the colours of a CxF3 file (CxF3::ImportCxF); empty when the file gives none.
  using CxfReader =
      std::function<std::vector<std::shared_ptr<CMColor>>(const std::filesystem::path&)>;

  // --- The store (shared operations). REQUIRES: baton held for all.

  // Sets LibraryFolder to "Libraries" in the folder `app_folder_name` of the shared
  // application-data folder, creating either when missing; leaves it as it was when one cannot
  // be created. Library files are created, written, renamed and removed through `fs`.
  static void Init(std::string_view app_folder_name,
                   files::FileSystem& fs = files::FileSystem::Default()) REQUIRES(baton);
  // Removes the hidden temporary files (files::IsTemporaryName) that a crash left in
  // LibraryFolder; answers how many went.
  static int RemoveTemporaryLeftovers() REQUIRES(baton);
  // Removes the journals ("<file>-journal") in LibraryFolder whose library file is gone (a crash
  // before a rename or delete that did not take them along); answers how many went.
  static int RemoveOrphanedJournals() REQUIRES(baton);
  // Removes the journals in LibraryFolder beside library files that are not hot (IsHotJournal:
  // a kill early in a commit leaves them, and SQLite ignores them); answers how many went. Hot
  // ones stay: opening the library rolls them back. For the start, before any library file is
  // open: a commit in progress has a journal that is not hot yet.
  static int RemoveJournalsThatAreNotHot() REQUIRES(baton);
  // The folder of library files; empty until Init has set it.
  static const std::filesystem::path& LibraryFolder() REQUIRES(baton);
  // Names of the readable "*.tolva" files (extension in any case) of LibraryFolder, sorted
  // ignoring letter case (underscore after the letters); empty without a folder. A folder that
  // cannot be read is logged and raises InvalidArgumentError: never a shortened list. May yield
  // the baton.
  static std::vector<std::string> ListLibraries() REQUIRES(baton);
  // The cached library whose name matches while its file is the one it opened (a retired one
  // leaves the cache); else the library opened from its file and cached when it opens; else
  // nullptr (also while another thread holds the name: its
  // file is being made, moved or removed). May yield the baton.
  static std::shared_ptr<SpotColorLibrary> GetLibrary(std::string_view name) REQUIRES(baton);
  // The cached library whose name matches, without opening a file or yielding; nullptr when none
  // is cached, or it is retired. REQUIRES: baton held, shared at least.
  static std::shared_ptr<SpotColorLibrary> FindCached(std::string_view name) REQUIRES_SHARED(baton);

  // Library names held by one request while it tests and changes the files of those names (see
  // above); released when it goes. Move-only.
  class NameReservation {
   public:
    NameReservation(NameReservation&& other) noexcept : keys_(std::move(other.keys_)) {
      other.keys_.clear();
    }
    NameReservation& operator=(NameReservation&&) = delete;
    ~NameReservation();

   private:
    friend class SpotColorLibrary;
    explicit NameReservation(std::vector<std::string> keys) : keys_(std::move(keys)) {}
    std::vector<std::string> keys_;  // text::NameKey of each name
  };
  // Waits until no other thread holds any name that matches one of `names`, giving up the baton
  // while it waits, then holds them all at once (so two requests never wait for each other).
  // Never call it while holding a library's lock. May yield the baton.
  static NameReservation ReserveNames(const std::vector<std::string>& names) REQUIRES(baton);
  // Opens every listed library that is not cached yet and caches it, as GetLibrary would, in the
  // order of ListLibraries: the files are read and their colours built on up to `threads`
  // worker threads with the baton released, then cached one by one under it (the opening of the
  // application). May yield the baton.
  static void OpenAllLibraries(unsigned threads) REQUIRES(baton);
  // Closes the file of every cached library (the end of the process); a later use opens it
  // again. May yield the baton.
  static void CloseAllFiles() REQUIRES(baton);
  // Creates a new library file (built under a hidden name, then renamed into place) and answers
  // the library, not cached: not live, with no file, when it could not be built and placed;
  // nullptr when the name is invalid, a file of a matching name exists (then `listed`, when
  // given, says whether the folder's listing shows it: ListsAsLibrary) or there is no folder.
  // The file work runs with the baton released; callers that answer "taken" reserve the name
  // first. May yield the baton.
  static std::shared_ptr<SpotColorLibrary> addNew(std::string_view name, bool* listed = nullptr)
      REQUIRES(baton);

  // False when a listed library has a matching name. May yield the baton.
  static bool CanAddLibraryWithName(std::string_view name) REQUIRES(baton);
  // CanAddLibraryWithName, then creates the library and caches it; nullptr when refused or
  // without a folder. May yield the baton.
  static std::shared_ptr<SpotColorLibrary> createLibrary(std::string_view name) REQUIRES(baton);
  // Stores an uploaded library file under a free name (name, then "name 2", "name 3" ...),
  // written through a temporary file and moved into place without replacing anything, opens it
  // and caches it. nullptr (and no file left behind) when the name is invalid, the bytes do not
  // open as a library with the library key, their schema is not the server's (SchemaProblem),
  // they cannot be put in rollback-journal mode (ToRollbackJournal) or the file cannot be
  // written or placed; then `failure`, when given, says which, for the log. May yield the baton.
  static std::shared_ptr<SpotColorLibrary> StoreUploadedLibrary(std::string_view name,
                                                                std::string_view bytes,
                                                                std::string* failure = nullptr)
      REQUIRES(baton);
  // The file system through which library files and uploads are written (Init).
  static files::FileSystem& Files();
  // What keeps `file` from being a library file as the server makes it, for the log; "" when
  // nothing does. The file must open with the library key, and its schema must hold exactly
  // the version and colour tables, as the server creates them (letter case, blanks and quotes
  // aside): no other table, no index, view or trigger. Files from outside are checked before
  // they are placed, so that nothing of theirs ever runs. Reads the file defensively through
  // `fs`; needs no baton.
  static std::string SchemaProblem(const std::filesystem::path& file, files::FileSystem& fs);
  // Puts `file`, a library file from outside that no one else has open, in rollback-journal
  // mode, as the server makes its own: one in write-ahead-log mode would keep what is written to
  // it in a "-wal" file beside it, which the server's durability and backups do not cover.
  // Answers what kept it from that, for the log; "" when it is done. Files from outside are
  // changed so before they are placed. Through `fs`; needs no baton.
  static std::string ToRollbackJournal(const std::filesystem::path& file, files::FileSystem& fs);
  // A new hidden temporary name in the library folder for an upload that streams to disk; the
  // folder never lists it as a library. Empty without a folder.
  static std::filesystem::path NewUploadPath() REQUIRES(baton);
  // StoreUploadedLibrary for bytes already written (and synced) to `temp`, a NewUploadPath:
  // moves it into place, or removes it when the upload is refused. May yield the baton.
  static std::shared_ptr<SpotColorLibrary> StoreUploadedFile(std::string_view name,
                                                             const std::filesystem::path& temp,
                                                             std::string* failure = nullptr)
      REQUIRES(baton);
  // Copies a "*.tolva" file from elsewhere into the folder under a free name and answers the
  // library made from the copy (not cached; not live when it does not open), in rollback-journal
  // mode; nullptr when its schema is not the server's (SchemaProblem) or the copy cannot be put
  // in that mode. May yield the baton.
  static std::shared_ptr<SpotColorLibrary> ImportLibrary(const std::filesystem::path& file)
      REQUIRES(baton);
  // Builds a new library from the colours of a "*.cxf" file read with the CxF reader, under a
  // free name (as ImportLibrary), and caches it. The file is written under a hidden name in one
  // transaction and moved into place only when complete: nullptr, with no library file left,
  // when the file gives no colour that can be stored or anything fails. May yield the baton.
  static std::shared_ptr<SpotColorLibrary> ImportCXF(const std::filesystem::path& file)
      REQUIRES(baton);
  // A CxF3 reader for ImportCXF to use in place of CxF3::ImportCxF (tests); none is set at
  // start.
  static void SetCxfReader(CxfReader reader) REQUIRES(baton);

  // The cache of open libraries, first opened first. Adding to it directly is for the opening
  // of the application only; use the operations above.
  static const std::vector<std::shared_ptr<SpotColorLibrary>>& loaded() REQUIRES(baton);

  // The most library files open at once: the least recently used is closed when another opens.
  // Each costs a descriptor and the cipher's locked pages (the kernel's count of mappings is the
  // tighter bound: a few thousand open files exhaust it).
  static constexpr size_t kMaxOpenFiles = 64;
  // How many library files are open now (tests).
  static size_t OpenFileCountForTesting();
  // How many times GetLibrary has read a library file to cache it, since the process began
  // (tests).
  static uint64_t CacheOpeningsForTesting();

  // Empties the cache and forgets the folder, file system and reader.
  static void ResetForTesting() REQUIRES(baton);

  // --- One library.

  // A library without file (Live() false).
  SpotColorLibrary() = default;
  // Whether an opening may make the file: only a library being made (new_library, an import)
  // does; every other opening of a missing file fails.
  enum class Opening { kExisting, kCreate };
  // Opens `file` (or, with kCreate, creates it when it does not exist) and loads its colours. A
  // file that does not open with the library key leaves the library empty (not live). May yield
  // the baton.
  explicit SpotColorLibrary(const std::filesystem::path& file,
                            Opening opening = Opening::kExisting);
  ~SpotColorLibrary() override;

  // (Re)opens the library on `file` as the constructor does. May yield the baton.
  void Constructor(const std::filesystem::path& file, Opening opening = Opening::kExisting);

  // A library is bound to the file it opened (FileIdentity), not to its name: once the file its
  // name gives is another one (renamed over, removed, made again, rewritten in place beside the
  // server), the library is retired: not live, its connection closed, and taken out of the
  // cache by the next lookup of the whole path, which opens the file afresh. Readers of the
  // view pass a retired library by.
  bool Retired() const { return retired_.load(std::memory_order_acquire); }
  // Retires the library when its file is no longer the one it opened (or its own writes left);
  // answers Retired(). The line that says so goes to `lines` when given, else to the log (which
  // takes the baton). REQUIRES: the library's lock (so no write of its own is under way).
  bool RetireIfUnbound(std::vector<std::string>* lines = nullptr);
  // For the folder's watch, holding nothing: retires the cached libraries whose files are among
  // `files` (every cached library with `every`) and are no longer the files they opened. Tries
  // each library's lock in turn, never waits for one or for the baton; answers the lines for the
  // log and the files of the libraries that a request held.
  static LibraryList::Followed RetireUnboundFiles(const std::vector<std::filesystem::path>& files,
                                                  bool every);

  bool Live() const { return db_ != nullptr; }
  // Closes its database and deletes its file and the file's leftover journal with the baton
  // released (the library stays cached and readable meanwhile), then takes it out of the cache;
  // false when the file could not be deleted durably (it may then be listed again, now or after
  // a power cut). May yield the baton.
  bool Delete() REQUIRES(baton);
  // Renames the file, and a leftover journal with it, to new_name + ".tolva" (never over another
  // library's file) with the baton released, and reopens it; the colours stay as they are.
  // After success `name()` is new_name; otherwise the old name. A library whose file went
  // beside the server is retired and leaves the cache; nothing is made in its place. Callers
  // reserve both names (ReserveNames). `taken`, when given, says whether a file of the new
  // name, placed beside the server meanwhile, kept the rename from being made. May yield the
  // baton.
  void rename(std::string_view new_name, bool* taken = nullptr) REQUIRES(baton);
  // Closes the database but keeps it, so Live() stays true; the next use opens it again.
  void disconnect();
  // Opens the file again with a new connection; a failure leaves no database. The colours are
  // not reloaded. May yield the baton.
  void reconnect();
  // Loads Colors from the open database (rows of type 0 and 1 whose data reads; others are
  // skipped). May yield the baton.
  void OpenExisting();
  void ReloadColors() { OpenExisting(); }

  // Holds the library's lock for a scope: a request that changes the library holds it
  // throughout, so no other change (a rename, a delete) comes in between. May yield the baton.
  LibraryLock::Hold Hold() { return LibraryLock::Hold(lock_); }
  // Threads waiting for the library's lock now (tests).
  int LockWaitersForTesting() const { return lock_.WaitingForTesting(); }

  // --- Colours (library_colours.cpp). Colour names match by ColourNameKey (text::NameKey); a
  // colour is added only under a valid name (text::IsValidName), stored in NFC. Lookups by name
  // go through an index of the keys.

  // The form colour names are compared in (text::NameKey).
  static std::string ColourNameKey(std::string_view name);

  // Adds Lab or spectral colours as addColor(color, flag) does, all in one transaction (each in
  // a savepoint of its own, so one that fails leaves the others); a colour whose name an earlier
  // one of the list takes fails. With `renumber`, a colour whose name is taken is renamed as
  // addColor(color) does instead. The transaction commits with the baton released; readers see
  // the colours after the commit, all at once (PrepareAddColors, then Publish). Answers whether
  // each colour was added. May yield the baton.
  std::vector<bool> addColors(const std::vector<std::shared_ptr<CMColor>>& colors,
                              bool renumber = false) REQUIRES(baton);
  // Deletes the last colour of each name, as DeleteColorWithName does, all in one transaction
  // committed with the baton released; readers see them gone at once. Answers whether each was
  // deleted. May yield the baton.
  std::vector<bool> DeleteColorsWithNames(const std::vector<std::string>& names) REQUIRES(baton);

  // The halves of addColors and DeleteColorsWithNames for a caller that holds the library's lock
  // (library/library_publish.h): Prepare writes the rows and builds the change aside, without
  // the baton; Publish puts it in place for readers in one step, under the whole baton. A
  // library that is not live changes nothing (every element not done, not refused).
  struct ColourChange;
  ColourChange PrepareAddColors(const std::vector<std::shared_ptr<CMColor>>& colors,
                                bool renumber = false) EXCLUDES(baton);
  ColourChange PrepareDeleteColors(const std::vector<std::string>& names) EXCLUDES(baton);
  void Publish(ColourChange& change) REQUIRES(baton);
  // Whether the library is live, `name` still names it (it was not deleted or renamed while
  // the caller waited for its lock) and its file is still the one it opened (RetireIfUnbound).
  // REQUIRES: the library's lock.
  bool LiveUnder(std::string_view name);
  // The name, for the holder of the library's lock with or without the baton (checked at run
  // time in debug builds).
  const std::string& NameUnderLock() const;

  // Adds a colour that IsStorable and whose name is not blank and not in the library yet; gives it
  // a new GUID when it has none; writes its row, then appends the record itself. `flag` is not
  // read. May yield the baton.
  bool addColor(const std::shared_ptr<CMColor>& color, bool flag) REQUIRES(baton);
  // Adds under the first free name of trimmed name, "name 2", "name 3" ... (the record is
  // renamed); the name used, or "" when the colour was not added. May yield the baton.
  std::string addColor(const std::shared_ptr<CMColor>& color) REQUIRES(baton);
  // Why the last transaction of addColors, DeleteColorsWithNames or the other colour writes
  // did not commit (SQLite's message, "database or disk is full" for a full disk); "" when it
  // did. Read under the library's lock right after the write, for the log.
  const std::string& LastWriteFailure() const { return write_failure_; }
  // Whether the name is valid, not blank and not yet in the library. May yield the baton.
  bool CanAddSpot(const CMColor& color) REQUIRES_SHARED(baton);
  bool hasColorWithName(std::string_view name) REQUIRES_SHARED(baton);
  // The first colour of that name, or nullptr (also for a blank name). May yield the baton.
  std::shared_ptr<CMColor> getColorWithName(std::string_view name) REQUIRES_SHARED(baton);
  // Deletes the row of a colour of Colors (found by its key, and only while it holds the
  // colour's exact name and GUID) and removes the record from Colors. True only when a row was
  // deleted; otherwise nothing changes.
  bool DeleteColor(const std::shared_ptr<CMColor>& color) REQUIRES(baton);
  // Deletes the last colour of that name. May yield the baton.
  bool DeleteColorWithName(std::string_view name) REQUIRES(baton);
  // Gives the colour a new name in memory and in its row (found by GUID). The record keeps the
  // new name also when writing fails.
  bool RenameColor(const std::shared_ptr<CMColor>& color, std::string_view new_name)
      REQUIRES(baton);
  // Whether no other row has the new name (SQLite lower(trim(name)) against the trimmed,
  // lower-cased new name).
  bool CanRenameSpot(const CMColor& color, std::string_view new_name);
  // Rewrites the row of the colour with the same GUID from `color`. May yield the baton.
  void updateColor(const std::shared_ptr<CMColor>& color) REQUIRES(baton);
  // Orders Colors by trimmed, lower-cased name (stable). May yield the baton.
  void sortColors() REQUIRES(baton);

  // The library summary (library_summary.cpp), as JSON text written with
  // JsonNumberStyle::kFixed15: {"library", "filter" (when not blank), "colors": [{"name", "l",
  // "a", "b", "i", "o", "m"}]}, CIELAB under `illuminant` and `observer` for spectral colours,
  // Lab colours as they are. Lists the colours as they were when it was called, whatever
  // changes while it yields. Failures of any colour raise; so does `abandoned` answering true
  // (SummaryAbandoned), which is asked now and then while the summary is made. With `sink`, a
  // long text goes to it in pieces of about a megabyte as it is written (each with a guess of
  // the whole text's length), and what is answered is the rest. May yield the baton.
  using SummarySink = std::function<void(std::string&& piece, size_t expected_size)>;
  std::string LightWeightList(std::string_view filter, const std::string& illuminant,
                              const std::string& observer,
                              const std::function<bool()>& abandoned = {},
                              const SummarySink& sink = {}) REQUIRES(baton);

  // --- Properties.
  //
  // What is marked GUARDED_BY(baton) is read with the baton held, shared at least (readers on
  // I/O threads hold it shared), and changes only with it held whole (and, once the library is
  // cached, under its lock too). Two exceptions, each told to the analysis where it is used and
  // checked at run time in debug builds: a library that is still being made (its constructor
  // runs, on any thread, before a shared_ptr owns it) belongs to the thread that makes it
  // (AssertMayWrite); and the name and file are also read by the holder of the library's lock
  // alone (NameUnderLock, FileUnderLock), as they change only under both.
  const std::string& name() const REQUIRES_SHARED(baton) { return name_; }
  const std::filesystem::path& file() const REQUIRES_SHARED(baton) { return file_; }
  // Changed only by the operations of this class, which keep the name index in step.
  std::vector<std::shared_ptr<CMColor>> Colors GUARDED_BY(baton);
  // Goes up with every change of the colours or the name, so a summary made for one value
  // stays valid while it lasts.
  uint64_t change_count() const REQUIRES_SHARED(baton) { return change_count_; }

  // --- For readers without the baton (library/library_view.h): the name, change count and name
  // index of a cached library change only under the view's writer as well.

  // The cached library whose name matches; nullptr when none is cached, or it is retired (a
  // holder of the whole baton takes it out and opens the file afresh).
  static std::shared_ptr<SpotColorLibrary> FindCachedInView(std::string_view name)
      REQUIRES_SHARED(library_view);
  const std::string& NameInView() const REQUIRES_SHARED(library_view);
  uint64_t ChangeCountInView() const REQUIRES_SHARED(library_view);
  // getColorWithName's colour. Published colours do not change but under the view's writer.
  std::shared_ptr<CMColor> ColourInView(std::string_view name) const
      REQUIRES_SHARED(library_view);

 protected:
  bool Event_CreateTables(sqlite::Database& db) override;
  bool Event_AddInitialData(sqlite::Database& db) override;
  int Event_Update(sqlite::Database& db, int from_version) override;
  void Event_Error(SQLErrorType kind) override;
  files::FileSystem& file_system() override { return Files(); }

 private:
  using SQLiteHelper::OpenExisting;

  // Whether the colour is Lab or spectral and its row reads back as the same values: three Lab
  // values or 36 spectral factors, all finite. Any other colour (a spectrum left out for a wrong
  // count, an infinity) would come back from its row as something else, so it is never stored.
  static bool IsStorable(const CMColor& color);
  // Writes the row values of a colour: type (1 Lab, 0 spectral) and compact JSON form.
  static int RowType(const CMColor& color);
  static std::string RowData(const CMColor& color);
  // Runs `insert` ("insert into colors (id, name, type, data) values (?, ?, ?, ?)") for `color`
  // with its stored row `data`; false when the file refuses it. Once stored, a spectral colour
  // keeps its spectrum as the row gives it back (seven significant digits), so that what is
  // answered from it now is what is answered after a restart. `color` is in no library yet.
  static bool InsertRow(sqlite::Statement& insert, CMColor& color, const std::string& data);
  // RowData, or null when the colour cannot be written (a number that is not finite).
  static std::optional<std::string> NewRow(const CMColor& color);
  // Makes the rows (RowData) of colours that are in no library yet, so that no one else touches
  // them meanwhile (library/row_maker.h).
  class RowMaker;
  // Appends to the cache unless an object of that name is there already (which is answered).
  static std::shared_ptr<SpotColorLibrary> AddToCache(std::shared_ptr<SpotColorLibrary> library)
      REQUIRES(baton);
  // The cache's changes, each one step under the view's writer. REQUIRES: the whole baton.
  static void CacheAppend(std::shared_ptr<SpotColorLibrary> library) REQUIRES(baton);
  static void CacheErase(const std::function<bool(const SpotColorLibrary&)>& goes) REQUIRES(baton);
  // The cached library whose name matches and whose file is still its own (StillBound); the
  // others of the name are taken out of the cache. No yield. REQUIRES: the whole baton.
  static std::shared_ptr<SpotColorLibrary> FindBound(std::string_view name) REQUIRES(baton);
  // Takes the cached library of the name out of the cache when its file is no longer its own.
  // May yield the baton.
  static void ForgetUnbound(std::string_view name) REQUIRES(baton);
  // The cached library whose name matches; for a holder of the baton or of the view.
  static std::shared_ptr<SpotColorLibrary> SearchCache(std::string_view name);
  static CxfReader TheCxfReader() REQUIRES(baton);
  // The connection, opened again when the set of open files closed it. Raises DatabaseError
  // (logged) when the library has no database or its file no longer opens. REQUIRES: the
  // library's lock.
  sqlite::Database& Connection();
  // Closes the connection unless a thread holds the library (the set of open files makes room).
  bool CloseIfIdle();
  friend class OpenLibraryFiles;
  // Keeps the name index in step with Colors.
  void IndexColour(const std::shared_ptr<CMColor>& color) REQUIRES(baton);
  void UnindexColour(const std::shared_ptr<CMColor>& color, const std::string& key) REQUIRES(baton);
  // The colours of that key in the order of Colors, or nullptr.
  const std::vector<std::shared_ptr<CMColor>>* ColoursWithKey(const std::string& key) const
      REQUIRES_SHARED(baton);
  // Checks that the calling thread may change what readers of the view see of this library:
  // AssertMayWrite, and once the library is cached, the view's writer too (debug builds).
  void AssertMayChangeView() const;
  // Tells the analysis that the calling thread may write the baton's members of this library:
  // it holds the baton whole, or the library is still being made (no shared_ptr owns it yet).
  // Checked at run time in debug builds.
  void AssertMayWrite() const ASSERT_CAPABILITY(baton);
  // The file for the holder of the library's lock, with or without the baton.
  const std::filesystem::path& FileUnderLock() const;
  // Puts colours read from the file in place of Colors at once, with their rowids, and the
  // name index. REQUIRES: AssertMayWrite's condition.
  void PutColoursInPlace(std::vector<std::shared_ptr<CMColor>> colours,
                         std::unordered_map<const CMColor*, int64_t> row_ids);
  // Runs the row changes of one request in a transaction of their own, with the baton released;
  // `change(i)` makes change i with one statement (which SQLite undoes whole when it fails) and
  // answers whether it succeeded. False for every change when the transaction does not commit.
  // REQUIRES: the library's lock.
  std::vector<bool> WriteInOneTransaction(size_t count, const std::function<bool(size_t)>& change)
      REQUIRES(baton);
  // As WriteInOneTransaction, for a caller without the baton; nullopt when the transaction did
  // not commit (or the file could not be opened), with the reason in write_failure_.
  std::optional<std::vector<bool>> WriteRows(size_t count,
                                             const std::function<bool(size_t)>& change)
      EXCLUDES(baton);
  // Deletes the rows of `victims`, colours of Colors, by their rowids in one transaction (each
  // row only while it still holds the colour's name and GUID), and builds the change that takes
  // them out (`done` per victim). REQUIRES: the library's lock.
  ColourChange PrepareDeleteRows(const std::vector<std::shared_ptr<CMColor>>& victims)
      EXCLUDES(baton);
  // The baton's members of this library for the holder of its lock, with or without the baton:
  // they change only under both (library/library_publish.h). Checked at run time in debug
  // builds.
  void AssertMayReadUnderLock() const;
  const std::vector<std::shared_ptr<CMColor>>& ColoursUnderLock() const;
  const std::vector<std::shared_ptr<CMColor>>* ColoursWithKeyUnderLock(
      const std::string& key) const;
  std::optional<int64_t> RowIdUnderLock(const CMColor* color) const;
  // The first free library name among base, "stem 2", "stem 3" ... (CanAddLibraryWithName).
  static std::string FreeLibraryName(const std::string& base, const std::string& stem)
      REQUIRES(baton);
  // Writes the importable colours of `colors` with non-blank names to the library's file in one
  // transaction, numbering names already taken, and appends them to Colors; a colour whose row
  // cannot be written is left out (its name stays taken, as in addColors). False, with nothing
  // written and Colors empty, when no colour was written or the file refused a write. For a new
  // library that no one else can reach (ImportCXF): the writes run without the baton. May yield
  // the baton.
  bool AddImportedColours(const std::vector<std::shared_ptr<CMColor>>& colors) REQUIRES(baton);

  // Notes the file's identity now, after the library opened it or wrote to it. REQUIRES: the
  // library's lock.
  void NoteFileIdentity();
  // Closes and drops the connection and marks the library retired. REQUIRES: the library's lock.
  void Retire();
  // Whether a cached library found by the whole path is still bound to its file, retiring it
  // otherwise; a library whose lock another thread holds is in use and taken as bound.
  static bool StillBound(const std::shared_ptr<SpotColorLibrary>& library);

  LibraryLock lock_;
  // The file as opened or last written by this library; guarded by lock_.
  std::optional<FileIdentity> identity_;
  std::atomic<bool> retired_{false};
  // Guarded as said at the properties above. db_ is used under lock_.
  std::filesystem::path file_ GUARDED_BY(baton);
  std::string name_ GUARDED_BY(baton);
  std::shared_ptr<sqlite::Database> db_;
  uint64_t change_count_ GUARDED_BY(baton) = 0;
  // In the cache of open libraries; set and cleared under the view's writer.
  std::atomic<bool> cached_{false};
  // Guarded by lock_.
  std::string write_failure_;
  // ColourNameKey -> the colours of Colors with that key, in their order in Colors.
  std::unordered_map<std::string, std::vector<std::shared_ptr<CMColor>>> by_name_ GUARDED_BY(baton);
  // The rowid of each colour of Colors in the file, so that its row is found by the table's key
  // rather than by a scan. Changed with Colors.
  std::unordered_map<const CMColor*, int64_t> row_ids_ GUARDED_BY(baton);
};

}  // namespace tolvane

#endif  // TOLVANE_LIBRARY_SPOT_COLOR_LIBRARY_H_
