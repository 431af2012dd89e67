/*
 * Reads user accounts from the `Users` table of an SQLite database. Each lookup goes through
 * Query, which prepares, binds and runs a statement and turns any failure into a logged message
 * and a null result. HasRow treats null the same as no rows, so a database failure reads as a
 * missing user. IsAdministratorNow builds on FindUser, and LosesLastAdministrator builds on
 * IsAdministratorNow to decide whether a change would leave no enabled administrator. All of them
 * run under the baton.
 */
#include "portal/admin/user_accounts.h"

#include <charconv>
#include <functional>
#include <memory>

#include "foundation/server_common.h"
#include "foundation/server_log.h"
#include "platform/errors/errors.h"

namespace tolvane::admin {

namespace {

// Prepares `sql`, lets `bind` fill its parameters and runs it. A failure (a missing table
// already fails the preparation) is logged with the database's message alone and gives null.
std::unique_ptr<sqlite::RowSet> Query(sqlite::Database& db, std::string_view sql,
                                      const std::function<void(sqlite::Statement&)>& bind)
    REQUIRES(baton) {
  // Failure is caught both as a thrown DatabaseError and through the connection's error flag after
  // Select. Either path falls through to the log call below.
  try {
    std::unique_ptr<sqlite::Statement> statement = db.Prepare(sql);
    bind(*statement);
    std::unique_ptr<sqlite::RowSet> rows = statement->Select();
    if (!db.Error()) return rows;
  } catch (const DatabaseError&) {
    // The connection's error state holds the message.
  }
  WriteLog(db.ErrorMessage(), true);
  return nullptr;
}

bool HasRow(const std::unique_ptr<sqlite::RowSet>& rows) { return rows && !rows->AfterLastRow(); }

}  // namespace

// Accepts only a whole decimal integer that fills the tag. "42" and "-3" parse, while "", "42x", "
// 42", "+42" and values beyond int64 give nullopt.
std::optional<int64_t> RowIdFromTag(std::string_view tag) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(tag.data(), tag.data() + tag.size(), value);
  if (tag.empty() || error != std::errc() || end != tag.data() + tag.size()) return std::nullopt;
  return value;
}

std::optional<UserAccount> FindUser(sqlite::Database& db, int64_t row_id) {
  AssertBatonHeld();
  // Deleted rows are excluded, and a failed query also ends in nullopt.
  std::unique_ptr<sqlite::RowSet> rows =
      Query(db, "SELECT * FROM `Users` WHERE `Deleted` = 0 AND `RowID` = ?",
            [&](sqlite::Statement& s) { BindInteger(s, 0, row_id); });
  if (!HasRow(rows)) return std::nullopt;
  UserAccount account;
  account.row_id = row_id;
  account.login = ColumnText(*rows, "Login");
  account.admin = rows->ColumnInteger("Admin") != 0;
  account.disabled = rows->ColumnInteger("Disabled") != 0;
  account.hash_seed = ColumnText(*rows, "HashSeed");
  return account;
}

std::optional<int64_t> FindUserByLogin(sqlite::Database& db, std::string_view login) {
  AssertBatonHeld();
  std::unique_ptr<sqlite::RowSet> rows =
      Query(db, "SELECT `RowID` FROM `Users` WHERE `Deleted` = 0 AND `Login` = ?",
            [&](sqlite::Statement& s) { BindText(s, 0, login); });
  if (!HasRow(rows)) return std::nullopt;
  // Column 0 is the only selected column, RowID. When several undeleted rows share one login, the
  // first returned is used.
  return rows->ColumnInteger(0);
}

bool IsAdministratorNow(sqlite::Database& db, int64_t row_id) {
  AssertBatonHeld();
  std::optional<UserAccount> account = FindUser(db, row_id);
  // A missing, deleted, disabled or non-admin account gives false.
  return account && account->admin && !account->disabled;
}

bool LoginTakenByOther(sqlite::Database& db, std::string_view login,
                       std::optional<int64_t> row_id) {
  AssertBatonHeld();
  return HasRow(
      Query(db, "SELECT `RowID` FROM `Users` WHERE `Login` = ? AND (?2 IS NULL OR `RowID` <> ?2)",
            [&](sqlite::Statement& s) {
              BindText(s, 0, login);
              if (row_id) BindInteger(s, 1, *row_id);
            }));
}

bool LosesLastAdministrator(sqlite::Database& db, int64_t row_id, bool remains_admin) {
  AssertBatonHeld();
  // Only a change that takes administrator rights from a currently enabled administrator can lose
  // the last one.
  if (remains_admin || !IsAdministratorNow(db, row_id)) return false;
  std::unique_ptr<sqlite::RowSet> others = Query(
      db,
      "SELECT COUNT(*) FROM `Users` WHERE `Deleted` = 0 AND `Disabled` = 0 AND `Admin` <> 0 AND "
      "`RowID` <> ?",
      [&](sqlite::Statement& s) { BindInteger(s, 0, row_id); });
  // A failed count query gives true, as if no other administrator existed. Demoting user 1 while
  // user 2 is an enabled admin counts 1 and gives false; with no other admin the count is 0 and
  // the result is true.
  return !HasRow(others) || others->ColumnInteger(0) == 0;
}

}  // namespace tolvane::admin
