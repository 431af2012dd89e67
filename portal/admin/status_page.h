// InfoPage: the portal's status page. A two-column list of facts about the running server
// (status_report.h) under the navigation bar, filled when the page is made and refreshed in
// place by a 2000 ms timer that runs in the browser.
//
// Only administrators see figures: when the page is shown and at every tick it asks whether the
// session's account holds administrator rights now; without them the list is emptied and the
// timer stopped until the page is shown to an administrator again.
//
// The application's start time reaches the page through a hook (this folder does not depend on
// server/); the version comes from the one the admin menu page shows (menu_portal.h).
//
// Runs under the baton, inside the event handling of the browser session that holds the page.
#ifndef TOLVANE_PORTAL_ADMIN_STATUS_PAGE_H_
#define TOLVANE_PORTAL_ADMIN_STATUS_PAGE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/datetime/datetime.h"
#include "platform/sysinfo/system_info.h"
#include "platform/threads/baton.h"
#include "platform/ui/container.h"
#include "platform/ui/control.h"
#include "platform/ui/list_box.h"
#include "portal/admin/status_report.h"

namespace tolvane::admin {

// What the status page takes from the application, and what tests replace. Each function is
// asked during an event of the session that holds the page (ui::CurrentWebSession()).
struct StatusPagePortal {
  // The application's start time (App.StartDate); nullopt before opening recorded it. Unset:
  // always nullopt.
  std::function<std::optional<DateTime>()> start_date;
  // The host's figures; null for HostSystemInfo(). Must outlive every page.
  sysinfo::SystemInfo* system_info = nullptr;
  // Whether the session's account may administer the server now. Unset:
  // SessionIsAdministratorNow (admin_rights.h).
  std::function<bool()> has_admin_rights;
  // A new navigation bar named `name`; the page places and adds it. Unset: the portal's
  // Navigation.Create.
  std::function<std::shared_ptr<ui::WebContainer>(const std::string& name)> make_navigation;
};

// Takes the application's side and registers InfoPage as the browser session's class for its
// InfoPage accessor. REQUIRES: baton held; call at start-up, before serving.
void RegisterStatusPage(StatusPagePortal portal) REQUIRES(baton);

class InfoPage : public ui::WebPage {
 public:
  // Builds the layout, binds the handlers and raises the controls' opening events, then the
  // page's own, which fills the list. An exception of an opening handler goes to the session's
  // handling (and the list keeps the rows made before it); any other leaves the constructor.
  // Use Create.
  InfoPage();

  // A new page named `name`, added to the current browser session when there is one. Its caller
  // is the session's page accessor, which passes "InfoPage".
  static std::shared_ptr<InfoPage> Create(const std::string& name);

  // Controls, in the order the constructor makes them; owned by the page. Navigation1 is null
  // only when a replaced bar factory makes none.
  ui::WebListBox* List;
  ui::WebTimer* Timer1;
  ui::WebContainer* Navigation1 = nullptr;

  // The list's opening handler: font size 12.
  void List_Opening(ui::WebControl& list);
  // Each tick: AutoUpdate when the session's account is an administrator now. May yield the
  // baton.
  void Timer1_Run(ui::WebTimer& timer);
  // Fills the list with every status row (StatusReport::Update).
  void Update();
  // Rewrites the changing rows (StatusReport::AutoUpdate). May yield the baton.
  void AutoUpdate();
  // The first row whose key equals `key` ignoring case, or -1. May yield the baton.
  int64_t FindIndex(std::string_view key);
  static std::string FormatMemory(double bytes) { return StatusReport::FormatMemory(bytes); }

  void Event_Shown() override;

 protected:
  // Runs Update.
  void Event_Opening() override;

 private:
  // Empties the list and stops the timer when the account lacks the rights; true when it has
  // them.
  bool CheckRights();
};

}  // namespace tolvane::admin

#endif  // TOLVANE_PORTAL_ADMIN_STATUS_PAGE_H_
