/*
 * Implements the portal's browser session. The constructor sets the base session's connection
 * texts. Start runs on opening: it takes the server's shared database and tries an automatic login
 * by cookie, and LogOut undoes that login. The page accessors hand out the session's one implicit
 * page per class, the admin ones through AdminPageClassOf. Script errors become a log line and a
 * budgeted JavaScriptErrors row, and unhandled exceptions go to the settings' callback and then to
 * LogException with the session's details. The free functions find the session whose event the
 * calling thread runs.
 */
#include "portal/session/session.h"

#include "foundation/password.h"
#include "foundation/server_common.h"
#include "foundation/server_log.h"
#include "foundation/server_log_budget.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"
#include "portal/session/home_page.h"
#include "portal/session/internal/query.h"
#include "portal/session/login_page.h"
#include "portal/session/portal_settings.h"

namespace tolvane::portal {
namespace {

// Characters of one script-error text that a stored row keeps: the browser sends them before
// anyone has logged in.
constexpr size_t kScriptErrorTextChars = 4096;

// The digest under which a remembered-login secret is stored and looked up.
std::string SecretDigest(std::string_view secret) { return HashPassword(secret, ""); }

}  // namespace

std::shared_ptr<Session> Session::Create(const http::Request& request, const std::string& id) {
  return std::make_shared<Session>(request, id);
}

// Sets the messages and flags the base session shows for connection trouble and tab order; events
// are sent one at a time rather than batched.
Session::Session(const http::Request& request, std::string id)
    : ui::WebSession(request, std::move(id)) {
  interruption_message =
      "We are having trouble communicating with the server. Please wait a moment while we "
      "attempt to reconnect.";
  disconnect_message = "You have been disconnected from Tolvane Server.";
  confirm_disconnect_message = "";
  allow_tab_order_wrap = true;
  color_mode = 0;
  send_events_in_batches = false;
}

// --- Page accessors

portal::LoginPage* Session::LoginPage() {
  return ImplicitPage<portal::LoginPage>("LoginPage", portal::LoginPage::Create);
}

portal::home* Session::home() { return ImplicitPage<portal::home>("home", portal::home::Create); }

// Looks up the class registered for the kind and makes or returns the session's implicit page
// under name, so each accessor below yields the same page on every call.
ui::WebPage* Session::AdminPageOf(AdminPageKind kind, std::string_view name) {
  AdminPageClass page_class = AdminPageClassOf(kind);
  return ImplicitPage(name, page_class.is_instance, page_class.create);
}

ui::WebPage* Session::UsersPage() { return AdminPageOf(AdminPageKind::kUsers, "UsersPage"); }
ui::WebPage* Session::InfoPage() { return AdminPageOf(AdminPageKind::kInfo, "InfoPage"); }
ui::WebPage* Session::LogPage() { return AdminPageOf(AdminPageKind::kLog, "LogPage"); }
ui::WebPage* Session::AdminPage() { return AdminPageOf(AdminPageKind::kAdmin, "AdminPage"); }

// --- Start, home and logout

void Session::Event_Opening() { Start(); }

// Runs from Event_Opening. Without a cookie or a database it shows the login page. A query error
// is logged and ends the start, and a secret with no row shows the login page. A match fills
// Login, Admin and the account row fields and logs the automatic login.
void Session::Start() {
  AssertBatonHeld();
  start_date_ = DateTime::Now();
  OpenSessionDatabase();
  std::string secret = Cookies().Value("AutoLogin");
  if (secret.empty() || !db) {
    // Without a connection there is nothing to match; the login page says so on a login.
    LoginPage()->Show();
    return;
  }
  // The cookie is compared through its digest, so it must carry the secret itself; a cookie
  // holding the stored digest is hashed again and matches nothing.
  std::unique_ptr<sqlite::RowSet> rows = internal::RunQuery(
      *db,
      "SELECT `RowID`, `Login`, `Admin` FROM `Users` WHERE `Deleted` = 0 AND `Disabled` = 0 AND "
      "`LoginSecret` = ?",
      [&](sqlite::Statement& s) { BindText(s, 0, SecretDigest(secret)); });
  if (db->Error()) {
    WriteLog(db->ErrorMessage(), true);
    return;
  }
  if (!rows || rows->AfterLastRow()) {
    LoginPage()->Show();
    return;
  }
  // Only the first matching row is read.
  Login = ColumnText(*rows, "Login");
  Admin = rows->ColumnInteger("Admin") != 0;
  account_row = rows->ColumnInteger("RowID");
  // Records the name the row was found by, beside its row id.
  account_row_login = Login;
  WriteLog("Autologin of " + ForLog(Login) + " from " + RemoteAddress(), true);
}

void Session::OpenSessionDatabase() {
  // Without a server connection db keeps its value, which is null for a new session.
  if (const auto& app_db = ServerContext::Global().db()) db = app_db;
}

void Session::GoHome() {
  AssertBatonHeld();  // page events hold it
  UsersPage()->Show();
}

// Clears the login fields first, so code that runs while the pages close sees nobody logged in.
void Session::LogOut() {
  Admin = false;
  Login = "";
  account_row.reset();
  account_row_login.clear();
  AssertBatonHeld();  // the session's events hold it
  Cookies().Remove("AutoLogin", "", "");
  // Pages are closed from the last index down, and the count is checked again each time because a
  // page's closing or the yield can shrink the list; Yield lets other work take the baton between
  // pages.
  for (int64_t i = PageCount() - 1; i >= 0; --i) {
    if (i < PageCount()) PageAt(i)->Close();
    Yield();
  }
}

// Whether or not the app is quitting, the login page is shown.
void Session::Event_Closing(bool) {
  AssertBatonHeld();  // the web app's events hold it
  LoginPage()->Show();
}

void Session::Event_UserDisconnected() {}

void Session::Event_UserTimedOut() {}

// Every browser is allowed, and name and warn are left untouched.
bool Session::Event_AllowUnsupportedBrowser(std::string&, bool&) { return true; }

// --- Error reporting

void Session::Event_JavaScriptError(const std::string& name, const std::string& message,
                                    const std::string& stack) {
  // The log line is written before the budget is charged, so a refused row still leaves its line.
  AssertBatonHeld();
  // A browser without a login pays for its line and row from its address's budget.
  ClientLogScope log_scope(RemoteAddress());
  // Only a session with a login marks the scope as authenticated.
  if (!Login.empty()) ClientLogScope::Authenticated();
  WriteLog("JavaScriptError", true);
  if (!db) return;  // no server database: the log line is all that can be kept
  // Each text is cut to kScriptErrorTextChars before it is charged and stored, so a
  // 20000-character stack is stored cut.
  const std::string message_text = text::CutText(message, kScriptErrorTextChars);
  const std::string name_text = text::CutText(name, kScriptErrorTextChars);
  const std::string stack_text = text::CutText(stack, kScriptErrorTextChars);
  // The charge is the bytes of the three cut texts plus a fixed row overhead: texts of 14, 9 and
  // 4096 bytes charge 4119 plus kRowOverhead. A refused charge drops the row without a message.
  if (!log_scope.Charge(
          static_cast<int64_t>(message_text.size() + name_text.size() + stack_text.size()) +
          ClientWriteBudget::kRowOverhead))
    return;
  std::unique_ptr<sqlite::Statement> statement;
  // Only a failing Prepare is caught here; Execute and Commit report through db->Error, which is
  // checked after each of them.
  try {
    statement = db->Prepare(
        "INSERT INTO `JavaScriptErrors` (`ErrorMessage`, `ErrorName`, `ErrorStack`, `Login`, "
        "`IP`, `CurrentPage`, `Timestamp`, `Browser`, `Platform`) VALUES (?, ?, ?, ?, ?, ?, ?, "
        "?, ?)");
  } catch (const DatabaseError&) {
    WriteLog("Database Error: " + db->ErrorMessage(), true);
    return;
  }
  BindText(*statement, 0, message_text);
  BindText(*statement, 1, name_text);
  BindText(*statement, 2, stack_text);
  BindText(*statement, 3, Login);
  BindText(*statement, 4, RemoteAddress());
  // The page column is empty when no page is current.
  BindText(*statement, 5, CurrentPage() ? CurrentPage()->name : std::string());
  BindDate(*statement, 6, DateTime::Now());
  // Both the browser and platform columns take UnknownBrowserInfo.
  BindText(*statement, 7, UnknownBrowserInfo());
  BindText(*statement, 8, UnknownBrowserInfo());
  statement->Execute();
  if (db->Error()) WriteLog("Database Error: " + db->ErrorMessage(), true);
  db->Commit();
  if (db->Error() && !NoTransactionIsActive(*db))
    WriteLog("Database Error: " + db->ErrorMessage(), true);
}

bool Session::Event_UnhandledException(const std::exception& e) {
  AssertBatonHeld();
  // The callback sees the exception before LogException runs, so the application knows this
  // exception is already logged.
  if (const auto& handled = GetPortalSettings().exception_handled) handled(&e);
  SessionReport report;
  report.login = Login;
  report.remote_address = RemoteAddress();
  if (CurrentPage()) report.current_page = CurrentPage()->name;
  LogException(e, &report);
  // Returning true reports the exception handled, and the session carries on.
  return true;
}

std::string Session::ErrorDialogQuestion(std::string_view) {
  return "Please describe what you were doing right before the error occurred:";
}
std::string Session::ErrorDialogMessage(std::string_view) {
  return "This application has encountered an error and cannot continue.";
}
std::string Session::ErrorDialogSubmit(std::string_view) { return "Send"; }
std::string Session::ErrorDialogCancel(std::string_view) { return "Do Not Send"; }
std::string Session::NoJavascriptMessage(std::string_view) {
  return "Javascript must be enabled to access this page.";
}
std::string Session::NoJavascriptInstructions(std::string_view) {
  return "To turn Javascript on, please refer to your browser settings window.";
}
std::string Session::ErrorThankYou(std::string_view) { return "Thank You"; }
std::string Session::ErrorThankYouMessage(std::string_view) {
  return "Your feedback helps us make improvements.";
}

// --- Free functions

Session* CurrentSession() {
  ui::WebSession* session = ui::CurrentWebSession();
  if (!session) return nullptr;
  // A session of another class raises rather than returning null, so null means only that no
  // session event runs on this thread.
  auto* portal_session = dynamic_cast<Session*>(session);
  if (!portal_session) throw TypeMismatchError("Illegal cast to Session");
  return portal_session;
}

Session& RequireCurrentSession() {
  Session* session = CurrentSession();
  if (!session) throw NilObjectError("No browser session");
  return *session;
}

// A current session's event runs holding the baton.
ui::WebPage* CurrentInfoPage() {
  Session& session = RequireCurrentSession();
  AssertBatonHeld();
  return session.InfoPage();
}
ui::WebPage* CurrentLogPage() {
  Session& session = RequireCurrentSession();
  AssertBatonHeld();
  return session.LogPage();
}
ui::WebPage* CurrentUsersPage() {
  Session& session = RequireCurrentSession();
  AssertBatonHeld();
  return session.UsersPage();
}

// Unlike the Current*Page functions, this returns null outside a session instead of raising.
ui::WebPage* DefaultPage() {
  Session* session = CurrentSession();
  if (!session) return nullptr;
  AssertBatonHeld();
  return session->LoginPage();
}

}  // namespace tolvane::portal
