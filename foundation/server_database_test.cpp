/*
 * Exercises the server database functions in a temporary data folder. Each test opens, builds or
 * upgrades "tolvaneserver.sqlite" the way the application does at opening, then checks the tables,
 * the Users rows, the ProgramSettings version row, "log.txt" and the initial password file. The
 * fixture points a ServerContext at a fresh folder and holds the baton for the whole test, since
 * the opening functions require it. The first administrator's password is steered by setting or
 * unsetting TOLVANE_INITIAL_ADMIN_PASSWORD before opening.
 */
#include "foundation/server_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

#include "foundation/password.h"
#include "foundation/well_known_password.h"
#include "platform/errors/errors.h"
#include "platform/files/files.h"
#include "platform/files/temp_folder.h"
#include "platform/threads/baton.h"

namespace tolvane {
namespace {

class ServerDatabaseTest : public ::testing::Test {
 protected:
  // Setting the folder first lets ServerDatabaseFile and InitialPasswordFile resolve into the
  // temporary folder instead of raising NilObjectError.
  void SetUp() override { context_.SetFolder(temp_.path()); }

  // What the application does at opening.
  std::shared_ptr<sqlite::Database> Open() {
    auto db = OpenServerDatabase(context_);
    // A connection is registered and its tables ensured only when opening succeeded; after a
    // failure the context keeps no database, as in the application.
    if (db) {
      context_.SetDatabase(db);
      EnsureServerTables(context_, *db);
    }
    return db;
  }
  // No writer thread is started here, so each WriteLog reaches the file at once and the file can
  // be read without FlushLog. A missing file reads as "".
  std::string LogFile() { return files::ReadFile(temp_ / "log.txt").value_or(""); }
  static std::vector<std::string> Tables(sqlite::Database& db) {
    auto names = db.TableNames().value();
    // Sorted so the comparison does not depend on the order TableNames returns.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Makes a file of the first schema: Users without the later columns, no ProgramSettings.
  void MakeOldFile() {
    // The file is written where ServerDatabaseFile points, so the next Open treats it as an
    // existing database and upgrades it.
    sqlite::Database db(temp_ / "tolvaneserver.sqlite");
    ASSERT_TRUE(db.CreateFile());
    ASSERT_TRUE(db.ExecuteSQL(
        "CREATE TABLE `Users` ( `HashSeed` VARCHAR(130), `LoginSecret` VARCHAR(130), `Login` "
        "VARCHAR(99) UNIQUE, `Admin` Boolean DEFAULT 0, `PasswordHash` VARCHAR(130));"
        "CREATE TABLE `LogMessages` ( `Message` VARCHAR(999), `Timestamp` TIMESTAMP);"
        "CREATE TABLE `Exceptions` ( `ExceptionType` VARCHAR(99), `ErrorMessage` VARCHAR(999), "
        "`ErrorNumber` INTEGER, `Stack` VARCHAR(999), `Login` VARCHAR(99), `IP` VARCHAR(99), "
        "`CurrentPage` VARCHAR(99), `Browser` VARCHAR(99), `Platform` VARCHAR(99), `Timestamp` "
        "TIMESTAMP);"
        "INSERT INTO Users (HashSeed, Login, Admin, PasswordHash) VALUES ('S', 'old', 1, 'H');"));
  }

  files::TempFolder temp_{"server_database_test"};
  // Members are destroyed in reverse order, so hold_ releases the baton before ~ServerContext runs
  // (it must not run with the baton held). The context also goes before temp_, so its last lines
  // still have a folder to go to.
  ServerContext context_;
  BatonHolder hold_;  // opening runs under the baton
};

TEST_F(ServerDatabaseTest, ANewFileGetsSixTablesAndTheFirstAdministrator) {
  ::setenv("TOLVANE_INITIAL_ADMIN_PASSWORD", "s3cret-from-env", 1);
  auto db = Open();
  ::unsetenv("TOLVANE_INITIAL_ADMIN_PASSWORD");
  ASSERT_TRUE(db);
  EXPECT_EQ(Tables(*db), (std::vector<std::string>{"Exceptions", "JavaScriptErrors", "LogMessages",
                                                   "Messages", "ProgramSettings", "Users"}));
  auto users = db->SelectSQL("SELECT * FROM Users");
  // Exactly one row, because the first administrator is added only while Users is empty.
  ASSERT_EQ(users->RowCount(), 1u);
  EXPECT_EQ(users->ColumnText("Login"), "Admin");
  EXPECT_EQ(users->ColumnInteger("Admin"), 1);
  EXPECT_EQ(users->ColumnInteger("Deleted"), 0);
  EXPECT_EQ(users->ColumnInteger("Disabled"), 0);
  EXPECT_TRUE(users->IsNull("LoginSecret"));
  EXPECT_EQ(users->ColumnText("PasswordHash"),
            HashPassword("s3cret-from-env", users->ColumnText("HashSeed")));
  // The DB_Version row comes from the upgrade step, which a new file also passes through.
  auto version = db->SelectSQL("SELECT * FROM ProgramSettings");
  ASSERT_EQ(version->RowCount(), 1u);
  EXPECT_EQ(version->ColumnText("Setting"), "DB_Version");
  EXPECT_EQ(version->ColumnInteger("Value"), 1);
  EXPECT_EQ(version->ColumnInteger("ReadOnly"), 1);
  EXPECT_NE(LogFile().find("change that password"), std::string::npos);
  EXPECT_EQ(LogFile().find("s3cret"), std::string::npos) << "the password is never logged";
  // With the variable set, no password file is written at all.
  EXPECT_FALSE(files::Exists(InitialPasswordFile(context_))) << "the variable's value is used";
  auto schema = db->SelectSQL("SELECT sql FROM sqlite_master WHERE name = 'ProgramSettings'");
  EXPECT_NE(schema->ColumnText(0).find("`Value` INTEGEER"), std::string::npos);
}

// Without the variable the first administrator's password is new and random, and only the file
// that its owner alone can read holds it, until the password is changed.
TEST_F(ServerDatabaseTest, WithoutTheVariableTheFirstPasswordIsRandomAndInAnOwnerOnlyFile) {
  ::unsetenv("TOLVANE_INITIAL_ADMIN_PASSWORD");
  // A file left by an earlier database is replaced.
  ASSERT_TRUE(files::CreateExclusive(InitialPasswordFile(context_), "stale\n"));
  auto db = Open();
  ASSERT_TRUE(db);
  const std::filesystem::path file = InitialPasswordFile(context_);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Masking with 0777 keeps only the permission bits; 0600 means read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string content = files::ReadFile(file).value_or("");
  // Twenty password characters plus the line end make 21 bytes.
  ASSERT_EQ(content.size(), 21u);
  EXPECT_EQ(content.back(), '\n');
  const std::string password = content.substr(0, 20);
  EXPECT_TRUE(std::all_of(password.begin(), password.end(), ::isalnum)) << password;

  auto admin = db->SelectSQL("SELECT HashSeed, PasswordHash FROM Users WHERE Login = 'Admin'");
  ASSERT_TRUE(admin && !admin->AfterLastRow());
  EXPECT_TRUE(
      PasswordMatches(password, admin->ColumnText("HashSeed"), admin->ColumnText("PasswordHash")));
  EXPECT_NE(LogFile().find("its password is in " + file.string()), std::string::npos);
  EXPECT_EQ(LogFile().find(password), std::string::npos) << "the password is never logged";
  // Log lines may also become LogMessages rows, so the table is searched for the password as well.
  EXPECT_EQ(db->SelectSQL("SELECT * FROM LogMessages WHERE Message LIKE '%" + password + "%'")
                ->RowCount(),
            0u);
  // True while the file exists and Admin still has the password it holds.
  EXPECT_TRUE(CheckInitialPasswordFile(context_, *db));
  EXPECT_TRUE(WellKnownPasswordAccounts::Global().Scan(*db).empty());

  // Another account with another password changes nothing; a change of Admin's removes it.
  ASSERT_TRUE(CreateUser(context_, *db, "second", "other password", true));
  EXPECT_TRUE(CheckInitialPasswordFile(context_, *db));
  EXPECT_TRUE(files::Exists(file));
  // Overwriting the hash stands for a password change. No account then has the file's password, so
  // the next check removes the file and logs it.
  ASSERT_TRUE(db->ExecuteSQL("UPDATE Users SET PasswordHash = '00' WHERE Login = 'Admin'"));
  EXPECT_FALSE(CheckInitialPasswordFile(context_, *db));
  EXPECT_FALSE(files::Exists(file));
  EXPECT_NE(LogFile().find("Removed " + file.string()), std::string::npos);
}

TEST_F(ServerDatabaseTest, EachNewDatabaseGetsADifferentFirstPassword) {
  ::unsetenv("TOLVANE_INITIAL_ADMIN_PASSWORD");
  std::set<std::string> passwords;
  // Each round uses its own folder and context, so every round creates a new database. Three
  // distinct file contents show that no two rounds produced the same password.
  for (int i = 0; i < 3; ++i) {
    files::TempFolder folder{"server_database_first"};
    ServerContext context;
    context.SetFolder(folder.path());
    ASSERT_TRUE(OpenServerDatabase(context));
    passwords.insert(files::ReadFile(InitialPasswordFile(context)).value_or(""));
  }
  EXPECT_EQ(passwords.size(), 3u);
}

TEST_F(ServerDatabaseTest, AnOlderFileIsUpgradedAndKeepsItsAccounts) {
  // The old file already holds the account "old", so no Admin is added.
  MakeOldFile();
  auto db = Open();
  ASSERT_TRUE(db);
  auto users = db->SelectSQL("SELECT * FROM Users");
  ASSERT_EQ(users->RowCount(), 1u) << "no first administrator for a file with accounts";
  EXPECT_EQ(users->ColumnText("Login"), "old");
  EXPECT_EQ(users->ColumnInteger("Deleted"), 0);
  EXPECT_EQ(users->ColumnInteger("Disabled"), 0);
  // Existing rows get NULL in the columns added by the upgrade, while Deleted and Disabled read 0.
  EXPECT_TRUE(users->IsNull("Email"));
  EXPECT_TRUE(users->IsNull("PasswordResetTime"));
  EXPECT_TRUE(users->IsNull("PasswordResetToken"));
  EXPECT_EQ(db->SelectSQL("SELECT * FROM ProgramSettings")->RowCount(), 1u);
}

TEST_F(ServerDatabaseTest, ACurrentFileIsLeftAloneAndNothingIsLogged) {
  ASSERT_TRUE(Open());
  // Dropping the registered connection makes the second Open start over on the same file.
  context_.SetDatabase(nullptr);
  // The log is captured between the two openings, so any line written by the second opening shows
  // up as a difference.
  const std::string log = LogFile();
  auto db = Open();
  ASSERT_TRUE(db);
  EXPECT_EQ(LogFile(), log);
  EXPECT_EQ(db->SelectSQL("SELECT * FROM Users")->RowCount(), 1u);
  EXPECT_EQ(db->SelectSQL("SELECT * FROM ProgramSettings")->RowCount(), 1u);
}

TEST_F(ServerDatabaseTest, AMissingLogTableIsCreatedWithoutASecondAdministrator) {
  ASSERT_TRUE(Open());
  // Once LogMessages is gone, EnsureServerTables cannot read it and runs every CREATE TABLE. Users
  // still holds Admin, so no second administrator is made.
  context_.db()->ExecuteSQL("DROP TABLE LogMessages");
  context_.SetDatabase(nullptr);
  auto db = Open();
  ASSERT_TRUE(db);
  EXPECT_TRUE(db->SelectSQL("SELECT * FROM LogMessages"));
  EXPECT_EQ(db->SelectSQL("SELECT * FROM Users")->RowCount(), 1u);
  // The other CREATE TABLE statements fail and are logged with their text.
  EXPECT_NE(LogFile().find("CREATE TABLE `Users`"), std::string::npos);
  EXPECT_NE(LogFile().find("table `Users` already exists"), std::string::npos);
}

TEST_F(ServerDatabaseTest, AFileWithoutAnyTableIsBuiltCompletely) {
  {
    // An empty database file exists, so it is opened rather than created. EnsureServerTables then
    // builds all six tables because LogMessages cannot be read.
    sqlite::Database empty(temp_ / "tolvaneserver.sqlite");
    ASSERT_TRUE(empty.CreateFile());
  }
  auto db = Open();
  ASSERT_TRUE(db);
  EXPECT_EQ(Tables(*db).size(), 6u);
  EXPECT_EQ(db->SelectSQL("SELECT * FROM Users WHERE Login = 'Admin' AND Deleted = 0 AND "
                          "Disabled = 0")
                ->RowCount(),
            1u);
}

TEST_F(ServerDatabaseTest, AFileThatIsNoDatabaseGivesNoConnection) {
  // 2048 bytes of text are not a SQLite database, so the connection fails.
  ASSERT_TRUE(files::CreateExclusive(temp_ / "tolvaneserver.sqlite", std::string(2048, 'x')));
  EXPECT_FALSE(Open());
  // rfind with position 0 matches only at the start, so the failure must be the first line of the
  // log.
  EXPECT_EQ(LogFile().rfind("Failed to connect to database: ", 0), 0u);
}

TEST_F(ServerDatabaseTest, NoFolderRaises) {
  // No folder is set, so ServerDatabaseFile raises before any file is touched.
  ServerContext none;
  EXPECT_THROW(OpenServerDatabase(none), NilObjectError);
}

TEST_F(ServerDatabaseTest, CreateUserRefusesADuplicateLogin) {
  auto db = Open();
  ASSERT_TRUE(db);
  EXPECT_FALSE(CreateUser(context_, *db, "Admin", "x", false));
  EXPECT_NE(LogFile().find("UNIQUE constraint failed: Users.Login"), std::string::npos);
  // The UNIQUE constraint on Login compares with SQLite's default binary collation, so a login
  // that differs only in case is accepted.
  EXPECT_TRUE(CreateUser(context_, *db, "admin", "x", false)) << "logins compare exactly";
}

}  // namespace
}  // namespace tolvane
