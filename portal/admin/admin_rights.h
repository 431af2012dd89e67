// The one rights check of the portal's administrator pages (users, log, status, admin menu):
// whether the account logged into the current browser session is an enabled administrator in
// `Users` now. The session's own flag only records what held at login; an account demoted,
// disabled or deleted since then loses its rights at the next handler that asks here.
//
// Runs under the baton, inside the event handling of a portal browser session. Nothing here
// yields.
#ifndef TOLVANE_PORTAL_ADMIN_ADMIN_RIGHTS_H_
#define TOLVANE_PORTAL_ADMIN_ADMIN_RIGHTS_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/threads/baton.h"

namespace tolvane::admin {

// Told to a session whose account lost its administrator rights.
inline constexpr std::string_view kNoRightsMessage =
    "Your account no longer has administrator rights. Please log in again.";

// The `Users` row of the account logged into the current session: found by the session's login
// name the first time after a login, then kept on the session, so an account renamed meanwhile
// is still the session's. Nullopt without a login or a row not marked deleted, and when the
// query fails (logged). Raises NilObjectError outside a browser session and, with a login, when
// the session has no database: rights that cannot be read are a fault, not a refusal.
// REQUIRES: baton held.
std::optional<int64_t> SessionAccountRow() REQUIRES(baton);

// Whether the current session's account is present, not deleted, not disabled and has `Admin`
// set now (SessionAccountRow). False without such an account, and when a query fails (logged).
// Raises NilObjectError outside a browser session. REQUIRES: baton held.
bool SessionIsAdministratorNow() REQUIRES(baton);

// The same; when false, also shows kNoRightsMessage in a message dialog.
// REQUIRES: baton held.
bool CheckAdministratorRights() REQUIRES(baton);

}  // namespace tolvane::admin

#endif  // TOLVANE_PORTAL_ADMIN_ADMIN_RIGHTS_H_
