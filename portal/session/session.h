// The portal's browser session: its login state, the shared server database connection, its
// start time, the session's one page of each portal page class, and its start, automatic login,
// logout and error reporting.
//
// Runs under the baton, inside the session's own events (platform/ui serves one at a time).
#ifndef TOLVANE_PORTAL_SESSION_SESSION_H_
#define TOLVANE_PORTAL_SESSION_SESSION_H_

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/datetime/datetime.h"
#include "platform/http/http_message.h"
#include "platform/sqlite/sqlite.h"
#include "platform/ui/session.h"
#include "portal/session/admin_pages.h"

namespace tolvane::portal {

class LoginPage;
class home;

class Session : public ui::WebSession {
 public:
  // The factory of a new browser connection (App._CreateNewSession passes its arguments here).
  static std::shared_ptr<Session> Create(const http::Request& request, const std::string& id);
  Session(const http::Request& request, std::string id);

  // The logged-in state: "" and false while nobody is logged in.
  std::string Login;
  bool Admin = false;
  // The `Users` row of the logged-in account and the login name it was found by; set at login,
  // kept by the administrator rights check (portal/admin/admin_rights.h), emptied at logout.
  std::optional<int64_t> account_row;
  std::string account_row_login;
  // The server's one database connection (App.db), set at start; null without one.
  std::shared_ptr<sqlite::Database> db;
  const std::optional<DateTime>& StartDate() const { return start_date_; }

  // The session's implicit page of each class, made on first use; none shows the page.
  // May raise what the page's construction raises.
  portal::LoginPage* LoginPage() REQUIRES(baton);
  ui::WebPage* UsersPage() REQUIRES(baton);
  ui::WebPage* InfoPage() REQUIRES(baton);
  ui::WebPage* LogPage() REQUIRES(baton);
  ui::WebPage* AdminPage() REQUIRES(baton);
  portal::home* home() REQUIRES(baton);

  // Records the start time, takes the server database and logs in by the "AutoLogin" cookie,
  // whose value is matched against the stored digest of the remembered-login secret.
  void Start();
  void OpenSessionDatabase();
  // Shows the users page. Checks nothing itself.
  void GoHome();
  // Clears the login, removes the "AutoLogin" cookie and closes every page, the last first.
  // May yield the baton (after each page).
  void LogOut();

  bool HasLogin() const override { return !Login.empty(); }

  void Event_Opening() override;
  void Event_Closing(bool app_quitting) override;
  void Event_UserDisconnected() override;
  void Event_UserTimedOut() override;
  bool Event_AllowUnsupportedBrowser(std::string& name, bool& warn) override;
  // Logs "JavaScriptError" and stores a JavaScriptErrors row.
  void Event_JavaScriptError(const std::string& name, const std::string& message,
                             const std::string& stack) override;
  // Logs the exception with the session's details and reports it handled.
  bool Event_UnhandledException(const std::exception& e) override;

  // The localisable error texts; English for every language.
  static std::string ErrorDialogQuestion(std::string_view language = {});
  static std::string ErrorDialogMessage(std::string_view language = {});
  static std::string ErrorDialogSubmit(std::string_view language = {});
  static std::string ErrorDialogCancel(std::string_view language = {});
  static std::string NoJavascriptMessage(std::string_view language = {});
  static std::string NoJavascriptInstructions(std::string_view language = {});
  static std::string ErrorThankYou(std::string_view language = {});
  static std::string ErrorThankYouMessage(std::string_view language = {});

 private:
  ui::WebPage* AdminPageOf(AdminPageKind kind, std::string_view name) REQUIRES(baton);

  std::optional<DateTime> start_date_;
};

// The portal session whose event the calling thread handles, or null. Raises TypeMismatchError
// when that session is of another class.
Session* CurrentSession();
// The same, raising NilObjectError outside a browser session.
Session& RequireCurrentSession();

// The current session's status and log pages (made on first use, not shown). Raise
// NilObjectError outside a browser session.
ui::WebPage* CurrentInfoPage();
ui::WebPage* CurrentLogPage();
ui::WebPage* CurrentUsersPage();

// App.DefaultPage: the current session's login page; null outside a session.
ui::WebPage* DefaultPage();

}  // namespace tolvane::portal

#endif  // TOLVANE_PORTAL_SESSION_SESSION_H_
