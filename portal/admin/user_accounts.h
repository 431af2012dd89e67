// Reads of the server database's `Users` table that the users page makes before it changes an
// account: who is an administrator now, the account an edit works on, whether a login name is
// taken, and whether a change would leave no enabled administrator. Accounts are addressed by
// `RowID`; rows marked deleted count as absent everywhere but in the uniqueness of `Login`.
//
// A failing query is logged with the database's message alone (WriteLog, database flag set) and
// reads as "no" or "none", so a damaged table refuses changes rather than allowing them.
//
// Runs under the baton (the connection is shared). Nothing here yields.
#ifndef TOLVANE_PORTAL_ADMIN_USER_ACCOUNTS_H_
#define TOLVANE_PORTAL_ADMIN_USER_ACCOUNTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sqlite/sqlite.h"
#include "platform/threads/baton.h"

namespace tolvane::admin {

// One account as the users page shows and edits it. Distinct objects: safe. Shared objects:
// unsafe.
struct UserAccount {
  int64_t row_id = 0;
  std::string login;
  bool admin = false;
  bool disabled = false;
  std::string hash_seed;  // the seed its password hashes use
};

// The RowID that a list row's tag holds (its decimal digits), or nullopt for anything else.
std::optional<int64_t> RowIdFromTag(std::string_view tag);

// The account `row_id` when it is not marked deleted; nullopt when it is absent or deleted, or
// the query fails. REQUIRES: baton held.
std::optional<UserAccount> FindUser(sqlite::Database& db, int64_t row_id) REQUIRES(baton);

// The RowID of the account not marked deleted whose login is exactly `login`, or nullopt.
// REQUIRES: baton held.
std::optional<int64_t> FindUserByLogin(sqlite::Database& db, std::string_view login)
    REQUIRES(baton);

// Whether the account `row_id` has administrator rights now: present, not deleted, not
// disabled, `Admin` set. REQUIRES: baton held.
bool IsAdministratorNow(sqlite::Database& db, int64_t row_id) REQUIRES(baton);

// Whether a row other than `row_id` (any row, when nullopt) holds exactly `login` (letter case
// counts, deleted rows included, as the UNIQUE column decides). REQUIRES: baton held.
bool LoginTakenByOther(sqlite::Database& db, std::string_view login, std::optional<int64_t> row_id)
    REQUIRES(baton);

// Whether giving the account `row_id` these flags (or deleting it, with `remains_admin` false)
// would leave no enabled administrator: the account is one now and no other is. A failing query
// answers true. REQUIRES: baton held.
bool LosesLastAdministrator(sqlite::Database& db, int64_t row_id, bool remains_admin)
    REQUIRES(baton);

}  // namespace tolvane::admin

#endif  // TOLVANE_PORTAL_ADMIN_USER_ACCOUNTS_H_
