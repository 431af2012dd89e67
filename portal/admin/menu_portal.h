// What the log page and the admin menu page share: their registration with the browser
// session, the session facts they check, the version the program gives them, the placing of
// their controls, and their localisable texts.
//
// Runs under the baton, inside the event handling of a portal browser session; the setters run
// at start-up. LocalText and Placement: immutable.
#ifndef TOLVANE_PORTAL_ADMIN_MENU_PORTAL_H_
#define TOLVANE_PORTAL_ADMIN_MENU_PORTAL_H_

#include <memory>
#include <string>
#include <string_view>

#include "platform/sqlite/sqlite.h"
#include "platform/threads/baton.h"
#include "platform/ui/control.h"
#include "portal/admin/status_report.h"

namespace tolvane::admin {

// Registers the log page and the admin menu page as the browser session's classes for its
// LogPage and AdminPage accessors. REQUIRES: before serving.
void RegisterLogAndMenuPages();

// The application's version numbers, which the admin menu page shows (2024, 9, 20, 203).
// REQUIRES: before serving. Until then all are 0.
void SetMenuVersion(const AppVersion& version);
AppVersion MenuVersion();

// The current portal session's server database connection. Raises NilObjectError outside a
// browser session and when the session has no connection (the server database is not open).
// REQUIRES: baton held.
std::shared_ptr<sqlite::Database> CurrentSessionDatabase() REQUIRES(baton);

// A new page of class P named `name` (the pages' Create).
template <typename P>
std::shared_ptr<P> MakeNamedPage(const std::string& name) {
  auto page = std::make_shared<P>();
  page->name = name;
  return page;
}

// Where a control of a page's fixed layout stands on the design, the edges it is locked to
// (no centring locks) and its tab order.
struct Placement {
  int left, top, width, height;
  bool lock_left, lock_top, lock_right, lock_bottom;
  int tab_index;
};
// Places the control; it is enabled and visible, with no tooltip.
void PlaceControl(ui::WebControl& control, const Placement& place);

// A localisable text of a page: its key ("LogPage.klocalentriesshown") and English default.
// Called with a language name it answers the translation stored for that language, or the
// English text; the server holds no translations, so the English text is what is shown.
struct LocalText {
  std::string_view key;
  std::string_view english;
  std::string operator()(std::string_view language = {}) const;
};

}  // namespace tolvane::admin

#endif  // TOLVANE_PORTAL_ADMIN_MENU_PORTAL_H_
