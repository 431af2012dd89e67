#include "server/reset_admin_password.h"

#include <memory>
#include <optional>
#include <string>

#include "foundation/password.h"
#include "foundation/server_common.h"
#include "foundation/server_database.h"
#include "foundation/server_log.h"
#include "platform/errors/errors.h"
#include "platform/files/files.h"
#include "platform/sqlite/sqlite.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"
#include "portal/admin/user_dialog.h"

namespace tolvane {
namespace {

// The RowID of the row whose login is "Admin", deleted or not.
std::optional<int64_t> AdminRow(sqlite::Database& db) {
  auto query = db.Prepare("SELECT `RowID` FROM `Users` WHERE `Login` = ?");
  BindText(*query, 0, kInitialAdminLogin);
  std::unique_ptr<sqlite::RowSet> rows = query->Select();
  if (!rows || rows->AfterLastRow()) return std::nullopt;
  return rows->ColumnInteger(0);
}

bool SetPassword(ServerContext& context, sqlite::Database& db, const std::string& password)
    REQUIRES(baton) {
  std::optional<int64_t> row = AdminRow(db);
  if (!row) return CreateUser(context, db, kInitialAdminLogin, password, true);
  const std::string seed = NewHashSeed();
  auto update = db.Prepare(
      "UPDATE `Users` SET `HashSeed` = ?, `PasswordHash` = ?, `Admin` = 1, `Disabled` = 0, "
      "`Deleted` = 0 WHERE `RowID` = ?");
  BindText(*update, 0, seed);
  BindText(*update, 1, HashPassword(password, seed));
  BindInteger(*update, 2, *row);
  if (update->Execute()) return true;
  context.WriteLog(db.ErrorMessage(), true);
  return false;
}

}  // namespace

int ResetAdminPassword(const std::filesystem::path& data_folder, std::istream& in,
                       std::ostream& out, std::ostream& err) {
  std::string password;
  std::getline(in, password);
  if (password.ends_with('\r')) password.pop_back();
  if (!admin::EntriesAcceptable(kInitialAdminLogin, password, false) ||
      text::Trim(password) != password) {
    err << "The new password needs at least 4 characters and no blank at either end; nothing "
           "was changed.\n";
    return 1;
  }
  ServerContext context;
  BatonHolder hold;
  context.SetFolder(data_folder);
  const std::filesystem::path file = ServerDatabaseFile(context);
  // Creating a database here would make a second administrator password nobody asked for.
  if (!files::Exists(file)) {
    err << "There is no server database at " << file.string()
        << "; start the server once to create it.\n";
    return 1;
  }
  bool done = false;
  try {
    std::shared_ptr<sqlite::Database> db = OpenServerDatabase(context);
    done = db && SetPassword(context, *db, password);
    if (done) {
      context.WriteLog("The password of the account Admin was reset from the command line", true);
      (void)CheckInitialPasswordFile(context, *db);  // a generated first password is gone now
    }
  } catch (const Error& e) {
    context.WriteLog(e.what(), true);
  }
  context.FlushLog();
  if (!done) {
    err << "The password could not be set; the reason is in " << (data_folder / "log.txt").string()
        << ".\n";
    return 1;
  }
  out << "The account Admin is an enabled administrator with the new password.\n";
  return 0;
}

}  // namespace tolvane
