#include "library/sqlite_helper.h"

#include <optional>

#include "platform/errors/errors.h"
#include "platform/files/files.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"

namespace tolvane {
namespace {

bool IsBlank(const std::string& key) { return text::Trim(key).empty(); }

// The journal of a commit is removed and its folder synced before the commit returns: without
// that sync a power cut could bring the removed journal back, and the next opening would roll
// the acknowledged commit back. The file format is unchanged (the rollback journal stays).
void SyncEveryCommit(sqlite::Database& db) { db.ExecuteSQL("pragma synchronous = EXTRA"); }

// An Error handler that raised: the call ends with none and is not reported a second time.
struct ErrorHandlerFailed {};

bool RecordVersion(sqlite::Database& db, int version) {
  std::unique_ptr<sqlite::Statement> insert = db.Prepare("insert into version (vers) values (?)");
  insert->BindInteger(0, version);
  return insert->Execute();
}

}  // namespace

std::shared_ptr<sqlite::Database> SQLiteHelper::GetDatabase(const std::filesystem::path& file,
                                                            const std::string& key, int version) {
  return Open(file, key, version, true);
}

std::shared_ptr<sqlite::Database> SQLiteHelper::GetExistingDatabase(
    const std::filesystem::path& file, const std::string& key, int version) {
  return Open(file, key, version, false);
}

std::shared_ptr<sqlite::Database> SQLiteHelper::Open(const std::filesystem::path& file,
                                                     const std::string& key, int version,
                                                     bool may_create) {
  try {
    if (file.empty()) return nullptr;
    auto db = std::make_shared<sqlite::Database>(file, file_system());
    db->SetDefensive(true);
    if (files::Exists(file)) return OpenExisting(std::move(db), key, version);
    if (!may_create) {
      ReportError(SQLErrorType::ConnectFailure);
      return nullptr;
    }
    return BuildNew(std::move(db), key, version);
  } catch (...) {
    return nullptr;
  }
}

std::shared_ptr<sqlite::Database> SQLiteHelper::BuildNew(std::shared_ptr<sqlite::Database> db,
                                                         const std::string& key, int version) {
  if (!IsBlank(key)) db->SetEncryptionKey(key);
  if (!db->CreateFile()) {
    // Nothing was created, so there is nothing to remove (the file may be someone else's).
    Event_Error(SQLErrorType::UnexpectedFailure);
    return nullptr;
  }
  SyncEveryCommit(*db);
  // From here on the file is ours: a failure removes it rather than leaving a file that opens
  // later without its tables.
  auto fail = [&](std::optional<SQLErrorType> kind) -> std::shared_ptr<sqlite::Database> {
    db->Close();
    files::RemoveFile(file_system(), db->file());
    if (kind) ReportError(*kind);
    return nullptr;
  };
  try {
    if (!db->ExecuteSQL(kVersionTableSql)) return fail(SQLErrorType::CreateVersionTableFailure);
    if (!RecordVersion(*db, 1)) ReportError(SQLErrorType::CreateVersionTableFailure);
    if (!Event_CreateTables(*db)) return fail(std::nullopt);
    if (!Event_AddInitialData(*db)) return fail(std::nullopt);
    if (!RecordVersion(*db, version)) return fail(SQLErrorType::RecordVersionFailure);
  } catch (const ErrorHandlerFailed&) {
    return fail(std::nullopt);
  } catch (...) {
    return fail(SQLErrorType::UnexpectedFailure);
  }
  return db;
}

std::shared_ptr<sqlite::Database> SQLiteHelper::OpenExisting(std::shared_ptr<sqlite::Database> db,
                                                             const std::string& key, int version) {
  try {
    if (!IsBlank(key)) db->SetEncryptionKey(key);
    if (!Reconnect(*db)) {
      ReportError(SQLErrorType::ConnectFailure);
      return nullptr;
    }
    bool found = false;
    if (std::optional<std::vector<std::string>> tables = db->TableNames()) {
      for (const std::string& table : *tables) {
        if (text::EqualsIgnoreCase(table, "version")) {
          found = true;
          break;
        }
        Yield();
      }
    }
    if (!found && !db->ExecuteSQL(kVersionTableSql)) {
      ReportError(SQLErrorType::VersionTableFailure);
      return nullptr;
    }
    std::unique_ptr<sqlite::RowSet> rows =
        db->SelectSQL("select max(vers) as current_version from version;");
    if (!rows || rows->AfterLastRow()) {
      ReportError(SQLErrorType::VersionTableFailure);
      return nullptr;
    }
    int current = static_cast<int>(rows->ColumnInteger("current_version"));
    while (current < version) {
      if (!db->BeginTransaction()) throw DatabaseError(db->ErrorMessage());
      const int reached = Event_Update(*db, current);
      if (reached <= current) {
        if (!db->Rollback()) throw DatabaseError(db->ErrorMessage());
        ReportError(SQLErrorType::UpgradeFailure);
        return nullptr;
      }
      if (!db->Commit()) throw DatabaseError(db->ErrorMessage());
      if (!RecordVersion(*db, reached)) {
        ReportError(SQLErrorType::UpgradeFailure);
        return nullptr;
      }
      current = reached;
      Yield();
    }
    return db;
  } catch (const ErrorHandlerFailed&) {
    if (db->IsConnected()) db->Rollback();
    return nullptr;
  } catch (...) {
    // A failed step leaves no half-done transaction on the connection.
    if (db->IsConnected()) db->Rollback();
    Event_Error(SQLErrorType::UnexpectedFailure);
    return nullptr;
  }
}

bool SQLiteHelper::Reconnect(sqlite::Database& db) {
  if (!db.Connect()) return false;
  SyncEveryCommit(db);
  return true;
}

void SQLiteHelper::ReportError(SQLErrorType kind) {
  try {
    Event_Error(kind);
  } catch (...) {
    throw ErrorHandlerFailed();
  }
}

files::FileSystem& SQLiteHelper::file_system() { return files::FileSystem::Default(); }

void SQLiteHelper::Event_Error(SQLErrorType) {}
int SQLiteHelper::Event_Update(sqlite::Database&, int) { return 0; }
bool SQLiteHelper::Event_CreateTables(sqlite::Database&) { return false; }
bool SQLiteHelper::Event_AddInitialData(sqlite::Database&) { return false; }

}  // namespace tolvane
