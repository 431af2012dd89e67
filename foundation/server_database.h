// The server database "tolvaneserver.sqlite" in the data folder: a plain SQLite file (no key)
// with the tables Users, JavaScriptErrors, Exceptions, LogMessages, Messages and
// ProgramSettings. These functions find, open or create it, create its tables and the first
// administrator, and bring files of an older schema up to date.
//
// At opening the application calls OpenServerDatabase, then (when it got a connection)
// ServerContext::SetDatabase and EnsureServerTables. Failures are logged through the context
// and reported by result; preparing an INSERT that SQLite refuses raises DatabaseError.
//
// Runs under the baton. Statements run in autocommit mode.
#ifndef TOLVANE_FOUNDATION_SERVER_DATABASE_H_
#define TOLVANE_FOUNDATION_SERVER_DATABASE_H_

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/server_log.h"
#include "platform/sqlite/sqlite.h"
#include "platform/threads/baton.h"

namespace tolvane {

// The login of the first administrator.
inline constexpr std::string_view kInitialAdminLogin = "Admin";

// "tolvaneserver.sqlite" in the context's folder. Raises NilObjectError when no folder is set.
std::filesystem::path ServerDatabaseFile(const ServerContext& context);

// Opens the existing file (and upgrades it) or creates a new one with its tables and the first
// administrator. nullptr after logging "Failed to connect to database: " or "Failed to create
// database: " with the database's message, which also goes to `error` when given.
std::shared_ptr<sqlite::Database> OpenServerDatabase(ServerContext& context,
                                                     std::string* error = nullptr) REQUIRES(baton);

// Creates the tables (and the first administrator when Users has no rows) when LogMessages
// cannot be read, then runs the upgrade.
void EnsureServerTables(ServerContext& context, sqlite::Database& db) REQUIRES(baton);

// The five CREATE TABLE statements (every table but ProgramSettings); a failing one is logged
// with its text and the message, and the others still run.
void CreateServerTables(ServerContext& context, sqlite::Database& db) REQUIRES(baton);

// Creates the account "Admin", only when Users holds no rows, and logs that its password should
// be changed (never the password itself). Its password is the InitialAdminPassword setting when
// the environment sets it; else a new random one, written to InitialPasswordFile (created
// owner-only, mode 0600, replacing a file left from an earlier database). When that file cannot
// be written, no account is made and the log says why.
void AddServerInitialData(ServerContext& context, sqlite::Database& db) REQUIRES(baton);

// "initial_admin_password.txt" in the context's folder: the generated password of the first
// administrator and a line end. Raises NilObjectError when no folder is set.
std::filesystem::path InitialPasswordFile(const ServerContext& context);

// Whether InitialPasswordFile exists and an account that is not deleted still has its password.
// Once none has (the password was changed), the file is removed, with a log line. A database
// that cannot be read keeps the file. False while no folder is set.
bool CheckInitialPasswordFile(ServerContext& context, sqlite::Database& db) REQUIRES(baton);

// For a file without ProgramSettings: adds the later Users columns, creates ProgramSettings and
// its "DB_Version" row. A current file is left alone.
void UpgradeServerDatabase(ServerContext& context, sqlite::Database& db) REQUIRES(baton);

// Inserts one account with a new seed and the hash of `password`; false (with the database's
// message logged) when the insert fails, for instance for a login that exists.
bool CreateUser(ServerContext& context, sqlite::Database& db, std::string_view login,
                std::string_view password, bool admin) REQUIRES(baton);

// The enabled account of the login name bound to its one parameter, for a login: one row whether
// or not there is one (an aggregate over at most one, as logins are unique), with Row (its
// RowID), Login, Admin, HashSeed, PasswordHash, Email and Found (1 or 0). Without an account the
// seed and hash are stand-ins of the stored sizes, so that a login for a name without an account
// reads and copies as much as one with and takes as long.
inline constexpr std::string_view kLoginAccountQuery =
    "SELECT `RowID` AS `Row`, `Login`, `Admin`, "
    "IFNULL(`HashSeed`, printf('%032d', 0)) AS `HashSeed`, "
    "IFNULL(`PasswordHash`, printf('%0128d', 0)) AS `PasswordHash`, `Email`, COUNT(*) AS `Found` "
    "FROM `Users` WHERE `Deleted` = 0 AND `Disabled` = 0 AND `Login` = ?";

}  // namespace tolvane

#endif  // TOLVANE_FOUNDATION_SERVER_DATABASE_H_
