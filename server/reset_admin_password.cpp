#include "server/reset_admin_password.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// Reads a line without its line end ("\n" or "\r\n"), but never more than one byte beyond
// kMaxResetPasswordBytes: standard input may be a stream without end.
std::string ReadPasswordLine(std::istream& in) {
  std::string line;
  for (char c; line.size() <= kMaxResetPasswordBytes + 1 && in.get(c) && c != '\n';)
    line.push_back(c);
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

// Why a login could never send `password`, or "" when it could and the portal's rule takes it.
std::string Refusal(std::string_view password) {
  if (password.size() > kMaxResetPasswordBytes) {
    return "The new password is longer than " + std::to_string(kMaxResetPasswordBytes) +
           " bytes, more than a login sends; nothing was changed.";
  }
  const bool control = std::ranges::any_of(password, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
  if (control) {
    return "The new password holds a control character (such as NUL), which a login cannot "
           "send; nothing was changed.";
  }
  if (!admin::EntriesAcceptable(kInitialAdminLogin, password, false) ||
      text::Trim(password) != password) {
    return "The new password needs at least 4 characters and no blank at either end; nothing "
           "was changed.";
  }
  return "";
}

bool SetPassword(ServerContext& context, sqlite::Database& db, const std::string& password)
    REQUIRES(baton) {
  std::optional<int64_t> row = AdminRow(db);
  if (!row) return CreateUser(context, db, kInitialAdminLogin, password, true);
  const std::string seed = NewHashSeed();
  // Whoever knew the old password may hold a remembered portal login or a reset link as well.
  auto update = db.Prepare(
      "UPDATE `Users` SET `HashSeed` = ?, `PasswordHash` = ?, `Admin` = 1, `Disabled` = 0, "
      "`Deleted` = 0, `LoginSecret` = NULL, `PasswordResetToken` = NULL WHERE `RowID` = ?");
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
  const std::string password = ReadPasswordLine(in);
  if (const std::string refusal = Refusal(password); !refusal.empty()) {
    err << refusal << "\n";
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
    if (db) {
      // A running server writes its log in short transactions; wait for one rather than fail.
      db->ExecuteSQL("pragma busy_timeout = 10000");
      context.SetDatabase(db);  // the line below belongs in the log the portal shows, too
    }
    done = db && SetPassword(context, *db, password);
    if (done) {
      context.WriteLog("The password of the account Admin was reset from the command line", true);
      (void)CheckInitialPasswordFile(context, *db);  // a generated first password is gone now
    }
  } catch (const Error& e) {
    context.WriteLog(e.what(), true);
  }
  context.FlushLog();
  context.SetDatabase(nullptr);
  if (!done) {
    err << "The password could not be set; the reason is in " << (data_folder / "log.txt").string()
        << ".\n";
    return 1;
  }
  out << "The account Admin is an enabled administrator with the new password.\n";
  return 0;
}

}  // namespace tolvane
