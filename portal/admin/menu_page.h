// The admin menu page: four buttons that lead to the users page ("User Administration" and
// "Library Management"), the log page and the status page, a line with the number of browser
// sessions and the address the browser used, and a line with the server's version.
//
// Only the session's AdminPage accessor makes it (through Create, once RegisterLogAndMenuPages
// has registered the class); no control of the portal leads to it.
// Every handler first checks that the session's account is an enabled administrator now
// (admin_rights.h); a button pressed without the rights says so and leads nowhere.
//
// Runs under the baton, inside the event handling of its own browser session.
#ifndef TOLVANE_PORTAL_ADMIN_MENU_PAGE_H_
#define TOLVANE_PORTAL_ADMIN_MENU_PAGE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/threads/baton.h"
#include "platform/ui/container.h"
#include "platform/ui/control.h"
#include "portal/admin/menu_portal.h"
#include "portal/admin/status_report.h"
#include "portal/session/navigation.h"

namespace tolvane::admin {

class AdminPage : public ui::WebPage {
 public:
  // The page's name in its session.
  static constexpr std::string_view kPageName = "AdminPage";

  // Builds the layout; `Label14` carries the version text (MenuVersion) when it returns. Use
  // Create. REQUIRES: a current browser session (the top bar's).
  AdminPage();

  // A new page named `name`. Raises what building the top bar raises.
  static std::shared_ptr<AdminPage> Create(const std::string& name);

  // Writes the session line into `InfoLabel`. Raises NilObjectError without a current session.
  // REQUIRES: baton held.
  void update() REQUIRES(baton);

  // Controls, in the order of building; owned by the page. Guarded by the baton.
  ui::WebButton* UsersButton GUARDED_BY(baton) = nullptr;
  ui::WebButton* LogButton GUARDED_BY(baton) = nullptr;
  ui::WebTimer* UpdateTimer GUARDED_BY(baton) = nullptr;
  ui::WebButton* InfosButton GUARDED_BY(baton) = nullptr;
  ui::WebButton* UsersButton1 GUARDED_BY(baton) = nullptr;
  ui::WebLabel* Label14 GUARDED_BY(baton) = nullptr;
  portal::Navigation* Navigation1 GUARDED_BY(baton) = nullptr;
  ui::WebLabel* InfoLabel GUARDED_BY(baton) = nullptr;

  // Localisable texts; only the first and klocalSystemInformation are shown.
  static constexpr LocalText klocalAdmin{"AdminPage.klocalAdmin", "Admin"};
  static constexpr LocalText klocalSystemInformation{"AdminPage.klocalSystemInformation",
                                                     "System Information"};
  // All 27, in key order.
  static const std::array<LocalText, 27> kLocalTexts;

  // Handlers, bound by the constructor. REQUIRES: baton held (the session's events hold it;
  // each checks on entry).
  void UsersButton_Pressed(ui::WebButton& button);
  void LogButton_Pressed(ui::WebButton& button);
  void UpdateTimer_Run(ui::WebTimer& timer);
  void InfosButton_Pressed(ui::WebButton& button);
  void UsersButton1_Pressed(ui::WebButton& button);
  void Label14_Opening(ui::WebLabel& label);
  void Event_Shown() override;
};

// "Tolvane Quill Server version: 2024.09.20 (203)".
std::string AdminVersionText(const AppVersion& version);
// `count` with "###,###,##0", " session running on " for exactly 1 and " sessions running on "
// otherwise, then "https://" for a session over TLS ("http://" otherwise) and the Host header as
// sent.
std::string SessionLineText(int64_t count, std::string_view host, bool secure);
// Decimal digits in groups of three separated by ",": 1234567 gives "1,234,567".
std::string GroupThousands(int64_t value);

}  // namespace tolvane::admin

#endif  // TOLVANE_PORTAL_ADMIN_MENU_PAGE_H_
