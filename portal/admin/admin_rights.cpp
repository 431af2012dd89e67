/*
 * Answers whether the current browser session's account is an administrator now. SessionAccountRow
 * finds the account's row and keeps it on the session together with the login it was found for.
 * SessionIsAdministratorNow asks the database about that row on every call, and
 * CheckAdministratorRights also shows a message on refusal.
 */
#include "portal/admin/admin_rights.h"

#include "platform/errors/errors.h"
#include "portal/admin/user_accounts.h"
#include "portal/session/session.h"
#include "portal/session/show_message.h"

namespace tolvane::admin {

std::optional<int64_t> SessionAccountRow() {
  AssertBatonHeld();
  portal::Session& session = portal::RequireCurrentSession();
  if (session.Login.empty()) return std::nullopt;
  if (!session.db) throw NilObjectError("The browser session has no database");
  // Looks the row up again when none is kept yet or when the session's login has changed, so an
  // absent row is looked up on each call.
  if (!session.account_row || session.account_row_login != session.Login) {
    session.account_row = FindUserByLogin(*session.db, session.Login);
    session.account_row_login = session.Login;
  }
  return session.account_row;
}

bool SessionIsAdministratorNow() {
  AssertBatonHeld();
  std::optional<int64_t> row = SessionAccountRow();
  return row && IsAdministratorNow(*portal::RequireCurrentSession().db, *row);
}

bool CheckAdministratorRights() {
  AssertBatonHeld();
  if (SessionIsAdministratorNow()) return true;
  ShowMessage(kNoRightsMessage);
  return false;
}

}  // namespace tolvane::admin
