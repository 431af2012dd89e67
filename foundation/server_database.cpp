/*
 * Opens or creates the server's SQLite file in the data folder and brings its schema to the form
 * the server expects. OpenServerDatabase connects to an existing file and upgrades it, or creates
 * a new file with its tables and first administrator. Both paths first set the cache size and the
 * write-ahead log. Upgrading is keyed on the ProgramSettings table: once that table can be read,
 * the upgrade does nothing. CreateUser never commits; its callers do.
 */
#include "foundation/server_database.h"

#include "foundation/password.h"
#include "foundation/server_common.h"
#include "foundation/settings.h"
#include "platform/errors/errors.h"
#include "platform/files/files.h"
#include "platform/text/text.h"

namespace tolvane {
namespace {

// The statement texts are stored in the file's schema as written; keep them byte for byte.
constexpr std::string_view kCreateTables[] = {
    "CREATE TABLE `Users` ( `HashSeed` VARCHAR(130), `LoginSecret` VARCHAR(130), `Login` "
    "VARCHAR(99) UNIQUE, `Admin` Boolean DEFAULT 0, `PasswordResetTime` TIMESTAMP, `Disabled` "
    "Boolean DEFAULT 0, `Deleted` Boolean DEFAULT 0, `Email` VARCHAR(130), `PasswordHash` "
    "VARCHAR(130), `PasswordResetToken` VARCHAR(130) )",
    "CREATE TABLE `JavaScriptErrors` ( `ErrorMessage` VARCHAR(250), `ErrorName` VARCHAR(99), "
    "`ErrorStack` VARCHAR(9999), `UserDetails` VARCHAR(99), `Login` VARCHAR(99), `IP` "
    "VARCHAR(99), `CurrentPage` VARCHAR(99), `Browser` VARCHAR(99), `Platform` VARCHAR(99), "
    "`Timestamp` TIMESTAMP)",
    "CREATE TABLE `Exceptions` ( `ExceptionType` VARCHAR(99), `ErrorMessage` VARCHAR(999), "
    "`ErrorNumber` INTEGER, `Stack` VARCHAR(999), `Login` VARCHAR(99), `IP` VARCHAR(99), "
    "`CurrentPage` VARCHAR(99), `Browser` VARCHAR(99), `Platform` VARCHAR(99), `Timestamp` "
    "TIMESTAMP)",
    "CREATE TABLE `LogMessages` ( `Message` VARCHAR(999), `Timestamp` TIMESTAMP)",
    "CREATE TABLE `Messages` ( `Message` VARCHAR(999), `Timestamp` TIMESTAMP, `MessageRead` "
    "BOOLEAN, `FromLogin` VARCHAR(99), `ToLogin` VARCHAR(99))",
};

// Users columns that UpgradeServerDatabase adds to an older file. On a file that already has a
// column, its ALTER fails and the failure is ignored.
constexpr std::string_view kAddUserColumns[] = {
    "ALTER TABLE `Users` ADD `Deleted` BOOLEAN DEFAULT 0",
    "ALTER TABLE `Users` ADD `Email` VARCHAR(130)",
    "ALTER TABLE `Users` ADD `PasswordResetTime` TIMESTAMP",
    "ALTER TABLE `Users` ADD `PasswordResetToken` VARCHAR(130)",
    "ALTER TABLE `Users` ADD `Disabled` BOOLEAN DEFAULT 0",
};

constexpr std::string_view kCreateProgramSettings =
    "CREATE TABLE `ProgramSettings` (`Setting` VARCHAR(100), `Value` INTEGEER, `ReadOnly` "
    "BOOLEAN, PRIMARY KEY (`Setting`))";

void SetCacheSize(ServerContext& context, sqlite::Database& db) REQUIRES(baton) {
  // A failure is only logged, and the connection keeps its default cache.
  if (!db.ExecuteSQL("pragma cache_size = 20000")) context.WriteLog(db.ErrorMessage(), true);
}

// Every request inserts log rows under the baton; in rollback-journal mode each insert waits for
// several fsyncs, which serialised all clients. With a write-ahead log and NORMAL sync a commit
// is an append: still safe when the process dies, and the file stays consistent on power loss
// (only the newest rows may be missing). Where WAL is unavailable the file keeps its journal.
void UseWriteAheadLog(sqlite::Database& db) {
  db.ExecuteSQL("pragma journal_mode = WAL");
  db.ExecuteSQL("pragma synchronous = NORMAL");
  // Another process may write now and then (the command line's password reset, a backup's
  // reader taking a lock): a write waits for it instead of failing and losing its rows.
  db.ExecuteSQL("pragma busy_timeout = 5000");
}

}  // namespace

std::filesystem::path ServerDatabaseFile(const ServerContext& context) {
  if (context.folder().empty()) throw NilObjectError("The data folder is not set");
  return context.folder() / "tolvaneserver.sqlite";
}

std::shared_ptr<sqlite::Database> OpenServerDatabase(ServerContext& context, std::string* error) {
  AssertBatonHeld();
  auto db = std::make_shared<sqlite::Database>(ServerDatabaseFile(context));
  // Logs the prefix with the connection's error, copies that error to the caller when asked, and
  // gives the null pointer that the caller returns.
  auto failed = [&](std::string_view what) REQUIRES(baton) {
    context.WriteLog(std::string(what) + db->ErrorMessage(), true);
    if (error != nullptr) *error = db->ErrorMessage();
    return nullptr;
  };
  // An existing file is only upgraded; a new one also gets the tables and the first administrator.
  if (files::Exists(db->file())) {
    if (!db->Connect()) return failed("Failed to connect to database: ");
    SetCacheSize(context, *db);
    UseWriteAheadLog(*db);
    UpgradeServerDatabase(context, *db);
    return db;
  }
  // Tables come before initial data because AddServerInitialData reads and writes Users.
  if (!db->CreateFile()) return failed("Failed to create database: ");
  SetCacheSize(context, *db);
  UseWriteAheadLog(*db);
  CreateServerTables(context, *db);
  AddServerInitialData(context, *db);
  return db;
}

void EnsureServerTables(ServerContext& context, sqlite::Database& db) {
  AssertBatonHeld();
  // Whether the table can be read, without counting its millions of rows.
  if (!db.SelectSQL("SELECT 1 FROM `LogMessages` LIMIT 1")) {
    // The rebuild is harmless for tables that exist, because their CREATE statements fail and are
    // only logged. Initial data is added only when Users is empty.
    CreateServerTables(context, db);
    AddServerInitialData(context, db);
    UpgradeServerDatabase(context, db);
  }
  // Also runs for an intact file; it returns at once when ProgramSettings can be read.
  UpgradeServerDatabase(context, db);
}

void CreateServerTables(ServerContext& context, sqlite::Database& db) {
  AssertBatonHeld();
  for (std::string_view statement : kCreateTables) {
    // A failing statement, such as one for a table that already exists, is logged with its text
    // and error, and the loop moves on.
    if (!db.ExecuteSQL(statement)) {
      // Read before anything is logged, so the second log line holds this statement's error.
      const std::string message = db.ErrorMessage();
      context.WriteLog(statement, true);
      context.WriteLog(message, true);
    }
  }
  db.Commit();
}

void AddServerInitialData(ServerContext& context, sqlite::Database& db) {
  AssertBatonHeld();
  // Only a new database gets the first administrator: a table that could not be read elsewhere
  // must never bring back an account with the initial password.
  std::unique_ptr<sqlite::RowSet> count = db.SelectSQL("SELECT COUNT(*) FROM `Users`");
  // A failed query, an empty result or any existing user skips creating the account.
  if (!count || count->AfterLastRow() || count->ColumnInteger(0) != 0) return;
  // A configured initial password takes precedence over a generated one and is never written to a
  // file.
  std::string password = SettingValue(kInitialAdminPassword);
  if (!password.empty()) {
    if (CreateUser(context, db, kInitialAdminLogin, password, true)) {
      context.WriteLog(
          "Created the administrator account \"Admin\" with the initial password; change that "
          "password.",
          true);
    }
    // Commits even when the account could not be created; CreateUser has already logged that
    // failure.
    db.Commit();
    return;
  }
  // The default length of 20 characters gives about 119 bits.
  password = NewRandomPassword();
  const std::filesystem::path file = InitialPasswordFile(context);
  // A file left by an earlier database holds a password no account has.
  bool written = files::CreateExclusive(files::FileSystem::Default(), file, password + "\n",
                                        files::OpenMode::kCreateSecret);
  // Exclusive creation fails when the file exists. Only then, and only after the old file is
  // removed, is creation tried once more.
  if (!written && files::Exists(file) && files::RemoveFile(file)) {
    written = files::CreateExclusive(files::FileSystem::Default(), file, password + "\n",
                                     files::OpenMode::kCreateSecret);
  }
  // Without the file no one could learn the password, so no account is created.
  if (!written) {
    context.WriteLog("Could not write the first administrator's password to " + file.string() +
                         "; no administrator was created. Set TOLVANE_INITIAL_ADMIN_PASSWORD "
                         "and start with a new server database.",
                     true);
    return;
  }
  if (!CreateUser(context, db, kInitialAdminLogin, password, true)) {
    // Removing the file keeps it from holding a password that no account has.
    files::RemoveFile(file);
    return;
  }
  context.WriteLog("Created the administrator account \"Admin\"; its password is in " +
                       file.string() + " (readable only by this system user)",
                   true);
  db.Commit();
}

std::filesystem::path InitialPasswordFile(const ServerContext& context) {
  if (context.folder().empty()) throw NilObjectError("The data folder is not set");
  return context.folder() / "initial_admin_password.txt";
}

bool CheckInitialPasswordFile(ServerContext& context, sqlite::Database& db) {
  AssertBatonHeld();
  if (context.folder().empty()) return false;
  const std::filesystem::path file = InitialPasswordFile(context);
  const std::optional<std::string> content = files::ReadFile(file);
  if (!content) return false;
  // Trimmed because the password was written with a trailing newline.
  const std::string password = text::Trim(*content);
  std::unique_ptr<sqlite::RowSet> rows =
      db.SelectSQL("SELECT `HashSeed`, `PasswordHash` FROM `Users` WHERE `Deleted` = 0");
  // A failed query returns true, so the file is kept whenever it cannot be checked.
  if (!rows) return true;
  for (; !rows->AfterLastRow(); rows->MoveNext()) {
    // The query skips deleted accounts; disabled accounts still count.
    if (PasswordMatches(password, ColumnText(*rows, "HashSeed"), ColumnText(*rows, "PasswordHash")))
      return true;
  }
  // No account matches, so the file is removed. The log line appears only after a successful
  // removal, and false is returned either way.
  if (files::RemoveFile(file)) {
    context.WriteLog(
        "Removed " + file.string() + ": no account has the first administrator's password any more",
        true);
  }
  return false;
}

void UpgradeServerDatabase(ServerContext& context, sqlite::Database& db) {
  AssertBatonHeld();
  // A readable ProgramSettings table marks an upgraded database.
  if (db.SelectSQL("SELECT COUNT(*) FROM `ProgramSettings`")) return;
  for (std::string_view statement : kAddUserColumns) db.ExecuteSQL(statement);
  // If nothing was left to commit, that error is not logged.
  if (!db.Commit() && !NoTransactionIsActive(db))
    context.WriteLog("Database Error: " + db.ErrorMessage(), true);
  if (!db.ExecuteSQL(kCreateProgramSettings)) {
    const std::string message = db.ErrorMessage();
    context.WriteLog(kCreateProgramSettings, true);
    context.WriteLog(message, true);
  }
  std::unique_ptr<sqlite::Statement> insert =
      db.Prepare("INSERT INTO `ProgramSettings` (`Setting`, `Value`, `ReadOnly`) VALUES (?, ?, ?)");
  BindText(*insert, 0, "DB_Version");
  BindInteger(*insert, 1, 1);
  BindBoolean(*insert, 2, true);
  // Records schema version 1 as a read-only setting; a failed insert is only logged.
  if (!insert->Execute()) context.WriteLog(db.ErrorMessage(), true);
}

bool CreateUser(ServerContext& context, sqlite::Database& db, std::string_view login,
                std::string_view password, bool admin) {
  AssertBatonHeld();
  // Each account gets its own new seed, so equal passwords give different hashes.
  const std::string seed = NewHashSeed();
  std::unique_ptr<sqlite::Statement> insert = db.Prepare(
      "INSERT INTO `Users` (`HashSeed`, `Login`, `PasswordHash`, `Admin`, `Deleted`) "
      "VALUES (?, ?, ?, ?, ?)");
  BindText(*insert, 0, seed);
  BindText(*insert, 1, login);
  BindText(*insert, 2, HashPassword(password, seed));
  BindBoolean(*insert, 3, admin);
  BindBoolean(*insert, 4, false);
  // Login is UNIQUE, so an existing login makes the insert fail; the error is logged and false is
  // returned.
  if (insert->Execute()) return true;
  context.WriteLog(db.ErrorMessage(), true);
  return false;
}

}  // namespace tolvane
