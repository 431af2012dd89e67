/*
 * Holds what the log page and the admin menu page share: their registration as the session's page
 * classes, the stored version, the session's database connection, control placing and text lookup.
 * The version is a namespace variable that SetMenuVersion writes at start-up and MenuVersion
 * copies out; every field is zero until it is set.
 */
#include "portal/admin/menu_portal.h"

#include "platform/errors/errors.h"
#include "portal/admin/log_page.h"
#include "portal/admin/menu_page.h"
#include "portal/session/admin_pages.h"
#include "portal/session/session.h"

namespace tolvane::admin {
namespace {

// Set at start-up, read under the baton.
AppVersion menu_version;

}  // namespace

void RegisterLogAndMenuPages() {
  portal::RegisterAdminPage<LogPage>(portal::AdminPageKind::kLog);
  portal::RegisterAdminPage<AdminPage>(portal::AdminPageKind::kAdmin);
}

void SetMenuVersion(const AppVersion& version) { menu_version = version; }

AppVersion MenuVersion() { return menu_version; }

// Checks the baton before touching the session, then raises rather than return a null connection,
// so callers can use the result without testing it.
std::shared_ptr<sqlite::Database> CurrentSessionDatabase() {
  AssertBatonHeld();
  std::shared_ptr<sqlite::Database> db = portal::RequireCurrentSession().db;
  if (!db) throw NilObjectError("The server database is not open");
  return db;
}

// Also sets the state a Placement does not carry (centring locks off, enabled, visible, no
// tooltip), so a placed control never depends on its class's defaults.
void PlaceControl(ui::WebControl& c, const Placement& p) {
  c.left = p.left, c.top = p.top, c.width = p.width, c.height = p.height;
  c.lock_left = p.lock_left, c.lock_top = p.lock_top;
  c.lock_right = p.lock_right, c.lock_bottom = p.lock_bottom;
  c.lock_horizontal = c.lock_vertical = false;
  c.tab_index = p.tab_index;
  c.enabled = c.visible = true;
  c.tooltip.clear();
}

// The language argument is ignored; every call answers the English default.
std::string LocalText::operator()(std::string_view /*language*/) const {
  return std::string(english);
}

}  // namespace tolvane::admin
