// SQLiteHelper: opens or creates one SQLite file that records its schema version in a table
// `version` (one row per version reached; the file's version is the greatest `vers`, 0 for
// none), and hands the file-specific work to a subclass through four events: create the tables
// of a new file, fill them, upgrade an older file one version at a time, and hear of failures.
//
// Stored format: "create table version ( vers integer );". A new file made for target N holds
// the rows 1 and N.
//
// Runs under the baton. OpenExisting yields per table name examined and per upgrade step; two
// calls on the same file at the same time are not guarded against.
#ifndef TOLVANE_LIBRARY_SQLITE_HELPER_H_
#define TOLVANE_LIBRARY_SQLITE_HELPER_H_

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/sqlite/sqlite.h"

namespace tolvane {

class SQLiteHelper {
 public:
  // The failure that Event_Error reports. Stored nowhere, but subclasses match the values;
  // never renumber (1 and 4 are unused).
  enum class SQLErrorType {
    UnexpectedFailure = 0,
    VersionTableFailure = 2,
    ConnectFailure = 3,
    CreateVersionTableFailure = 5,
    RecordVersionFailure = 6,
    UpgradeFailure = 7,
  };

  // The statement that makes the version table of every file.
  static constexpr std::string_view kVersionTableSql = "create table version ( vers integer );";

  virtual ~SQLiteHelper() = default;

  // Opens `file` (upgrading it to `version`) or creates it, defensively (a file may come from
  // outside: nothing of its schema runs; sqlite::Database::SetDefensive). `key` is the
  // connection's key text (sqlite::Database::SetEncryptionKey); empty or white space only means
  // no encryption. nullptr
  // on any failure, which Event_Error has reported (except for a failure of Event_Error itself
  // and for naming no file). A new file that could not be built completely is removed again, so
  // no half-built file is left to be opened later; an existing file is never removed.
  // May yield the baton.
  virtual std::shared_ptr<sqlite::Database> GetDatabase(const std::filesystem::path& file,
                                                        const std::string& key, int version);
  // GetDatabase for a file that exists: never creates one. nullptr (reported as a failure to
  // connect) when there is none.
  std::shared_ptr<sqlite::Database> GetExistingDatabase(const std::filesystem::path& file,
                                                        const std::string& key, int version);

 protected:
  // Creates the file behind `db` (exclusively) and builds it.
  std::shared_ptr<sqlite::Database> BuildNew(std::shared_ptr<sqlite::Database> db,
                                             const std::string& key, int version);
  // Opens the existing file behind `db` and upgrades it step by step, each step in a
  // transaction. May yield the baton.
  std::shared_ptr<sqlite::Database> OpenExisting(std::shared_ptr<sqlite::Database> db,
                                                 const std::string& key, int version);

  // Connects `db` (keyed already) to its existing file again with the settings every connection
  // of this helper has; false with the error state of `db`.
  static bool Reconnect(sqlite::Database& db);

  // Where the file is created, written and removed; the machine's own file system by default.
  virtual files::FileSystem& file_system();

  // Events. Defaults: nothing, 0, false, false.
  virtual void Event_Error(SQLErrorType kind);
  // Runs the upgrade step from `from_version` inside the caller's transaction; the version
  // reached, or -1 for a failure.
  virtual int Event_Update(sqlite::Database& db, int from_version);
  virtual bool Event_CreateTables(sqlite::Database& db);
  virtual bool Event_AddInitialData(sqlite::Database& db);

 private:
  std::shared_ptr<sqlite::Database> Open(const std::filesystem::path& file, const std::string& key,
                                         int version, bool may_create);
  // Raises Event_Error; a handler that raises ends the call with none, reported only once.
  void ReportError(SQLErrorType kind);
};

}  // namespace tolvane

#endif  // TOLVANE_LIBRARY_SQLITE_HELPER_H_
