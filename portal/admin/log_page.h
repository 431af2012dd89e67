// The log page: the portal page on which an administrator reads the newest hundred rows of the
// server log (`LogMessages`), narrows them by search words and clears the log.
//
// A session holds at most one, made through Create by the session's LogPage accessor
// (portal::CurrentLogPage: the top bar's "Logs" button and the admin menu page) once
// RegisterLogAndMenuPages has registered the class. Every handler first checks that the session's
// account is an enabled administrator now (admin_rights.h): automatic login can admit a user
// without those rights, and rights can be lost while the page is open.
//
// Runs under the baton, inside the event handling of its own browser session.
#ifndef TOLVANE_PORTAL_ADMIN_LOG_PAGE_H_
#define TOLVANE_PORTAL_ADMIN_LOG_PAGE_H_

#include <memory>
#include <string>

#include "platform/datetime/datetime.h"
#include "platform/threads/baton.h"
#include "platform/ui/container.h"
#include "platform/ui/control.h"
#include "platform/ui/list_box.h"
#include "portal/admin/menu_portal.h"
#include "portal/session/navigation.h"

namespace tolvane::admin {

class LogPage : public ui::WebPage {
 public:
  // The page's name in its session.
  static constexpr std::string_view kPageName = "LogPage";
  // Rows one refresh lists at most.
  static constexpr int kRowLimit = 100;

  // Builds the layout; the Opening handlers of the list, the buttons and the search field have
  // run when it returns. Use Create. REQUIRES: a current browser session (the top bar's).
  LogPage();

  // A new page named `name`. Raises what building the top bar raises.
  static std::shared_ptr<LogPage> Create(const std::string& name);

  // Replaces the list's rows with the newest kRowLimit rows of `LogMessages` whose `Message`
  // holds every word of the search field (split at each single space), newest first, and among
  // rows of the same second the later-written first; then writes the count line. When the query
  // fails, the database's message is logged and the count line says "Failed to query.".
  // Raises NilObjectError (after emptying the list) without a session or database connection,
  // and when a row's `Timestamp` is no date-time (the rows before it stay listed).
  // REQUIRES: baton held. May yield the baton (after each listed row).
  void Update() REQUIRES(baton);

  // Controls, in the order of building; owned by the page. Guarded by the baton.
  ui::WebListBox* List GUARDED_BY(baton) = nullptr;
  ui::WebButton* UpdateButton GUARDED_BY(baton) = nullptr;
  ui::WebSearchField* Search GUARDED_BY(baton) = nullptr;
  ui::WebLabel* Info GUARDED_BY(baton) = nullptr;
  ui::WebButton* Button2 GUARDED_BY(baton) = nullptr;
  portal::Navigation* Navigation1 GUARDED_BY(baton) = nullptr;
  ui::WebTimer* UpdateTimer GUARDED_BY(baton) = nullptr;

  // Localisable texts.
  static constexpr LocalText klocalBack3{"LogPage.klocalBack3", "Back"};
  static constexpr LocalText klocalLog3{"LogPage.klocalLog3", "Messages"};
  static constexpr LocalText klocalMessage3{"LogPage.klocalMessage3", "Message"};
  static constexpr LocalText klocalSearch3{"LogPage.klocalSearch3", "Search"};
  static constexpr LocalText klocalTimestamp3{"LogPage.klocalTimestamp3", "Timestamp"};
  static constexpr LocalText klocalUpdate3{"LogPage.klocalUpdate3", "Update"};
  static constexpr LocalText klocalentriesshown{"LogPage.klocalentriesshown", "entries shown."};

  // Handlers, bound by the constructor.
  void List_Opening(ui::WebListBox& list);
  void UpdateButton_Pressed(ui::WebButton& button);
  void Search_TextChanged(ui::WebTextField& field);
  void Button2_Pressed(ui::WebButton& button);
  void UpdateTimer_Run(ui::WebTimer& timer);
  void Event_Shown() override;

 private:
  // False, with the rows and the count line emptied, when the session's account is no enabled
  // administrator now; with `tell`, a message says so.
  bool AdminOrClear(bool tell = false);
};

// The time text of a log row: the short date and short time forms, "2026-12-16 13:06".
std::string LogTimeText(const DateTime& at);

}  // namespace tolvane::admin

#endif  // TOLVANE_PORTAL_ADMIN_LOG_PAGE_H_
