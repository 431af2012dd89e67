// The browser session: one per page load of the portal. It holds the session's pages, its open
// dialogs, the request facts of the page load (URL parameters, headers, remote address), the
// cookie store, and what the browser last received, so that each event's answer carries only the
// changes.
//
// Runs under the baton. The web app (web_app.h) serves one event of a session at a time.
#ifndef TOLVANE_PLATFORM_UI_SESSION_H_
#define TOLVANE_PLATFORM_UI_SESSION_H_

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http_message.h"
#include "platform/json/json.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"
#include "platform/ui/container.h"
#include "platform/ui/control.h"
#include "platform/ui/cookies.h"
#include "platform/ui/list_box.h"

namespace tolvane::ui {

class WebApp;

class WebSession : public std::enable_shared_from_this<WebSession> {
 public:
  // `request` is the page load that opens the session.
  WebSession(const http::Request& request, std::string identifier);
  virtual ~WebSession();
  WebSession(const WebSession&) = delete;
  WebSession& operator=(const WebSession&) = delete;

  const std::string& identifier() const { return identifier_; }
  WebCookieManager& Cookies() REQUIRES(baton) { return cookies_; }
  // A parameter of the page load's URL, decoded; "" when absent.
  std::string URLParameter(std::string_view name) const;
  // A header of the page load, names ignoring case; "" when absent.
  std::string Header(std::string_view name) const;
  // The browser's address, from the latest request.
  const std::string& RemoteAddress() const REQUIRES(baton) { return remote_address_; }
  // True when the latest request came over HTTPS.
  bool secure() const REQUIRES(baton) { return secure_; }

  // Pages, in the order they were added.
  int64_t PageCount() const REQUIRES(baton) { return int64_t(pages_.size()); }
  // Raises OutOfBoundsError for an index out of range.
  WebPage* PageAt(int64_t index) const REQUIRES(baton);
  // Adds a page (the framework's _AddControl); a page already held stays where it is.
  void AddPage(std::shared_ptr<WebPage> page) REQUIRES(baton);
  // The page shown, or null.
  WebPage* CurrentPage() const REQUIRES(baton) { return current_page_; }

  // The session's implicit instance of page class P named `name` (ignoring case): returned while
  // it is held; a page of that name of another class is removed first; otherwise `make(name)`
  // makes one, which is marked implicit, named and added. May raise what `make` raises.
  template <typename P>
  P* ImplicitPage(std::string_view name,
                  const std::function<std::shared_ptr<P>(const std::string&)>& make)
      REQUIRES(baton) {
    return static_cast<P*>(ImplicitPage(
        name, [](const WebPage& page) { return dynamic_cast<const P*>(&page) != nullptr; },
        [&](const std::string& n) -> std::shared_ptr<WebPage> { return make(n); }));
  }
  // The same for a page class known by its test `is_instance`.
  WebPage* ImplicitPage(std::string_view name,
                        const std::function<bool(const WebPage&)>& is_instance,
                        const std::function<std::shared_ptr<WebPage>(const std::string&)>& make)
      REQUIRES(baton);

  // Makes the browser load `url` after this event. Only http, https and relative addresses are
  // followed; the browser runtime ignores others.
  void GoToURL(std::string url, bool in_new_window = false) REQUIRES(baton);
  // A plain message box with the text and an "OK" button.
  void MessageBox(std::string message);

  // Settings the browser runtime uses.
  std::string interruption_message =
      "We are having trouble communicating with the server. Please wait a moment while we "
      "attempt to reconnect.";
  std::string disconnect_message = "You have been disconnected.";
  std::string confirm_disconnect_message;
  bool allow_tab_order_wrap = true;
  int color_mode = 0;
  bool send_events_in_batches = false;
  int user_timeout = 0;  // seconds; 0: the web app's idle limit alone

  // Events. Handlers run with this session current (CurrentWebSession).
  virtual void Event_Opening() {}
  virtual void Event_Closing(bool /*app_quitting*/) {}
  virtual void Event_UserDisconnected() {}
  virtual void Event_UserTimedOut() {}
  // This layer serves every browser; kept for sessions that state their answer.
  virtual bool Event_AllowUnsupportedBrowser(std::string& /*name*/, bool& /*warn*/) { return true; }
  virtual void Event_JavaScriptError(const std::string& /*name*/, const std::string& /*message*/,
                                     const std::string& /*stack*/) {}
  // True: handled. False passes the exception to the web app's handler.
  virtual bool Event_UnhandledException(const std::exception& /*e*/) { return false; }

  // Whether someone has logged in on this session. The web app ends sessions without a login
  // first when it needs room, and bounds how many one address holds.
  virtual bool HasLogin() const { return false; }

  // Hands an exception that escaped a handler to Event_UnhandledException, then, when that
  // returns false or throws, to the web app. Never throws.
  void ReportException(const std::exception& e) REQUIRES(baton);

  // --- Used by the controls and the web app.
  void ShowPage(WebPage* page) REQUIRES(baton);
  void RemovePage(WebPage* page) REQUIRES(baton);
  void OpenModal(WebControl* dialog) REQUIRES(baton);
  void CloseModal(WebControl* dialog) REQUIRES(baton);
  void FocusAfterEvent(WebControl* control) REQUIRES(baton);
  // Runs `action` after the running event's handler (Shown, Hidden, Dismissed).
  void Defer(std::function<void()> action) REQUIRES(baton);
  void RunDeferred() REQUIRES(baton);
  // The control with that browser id among the session's pages and dialogs, or null.
  WebControl* FindControl(std::string_view id) const REQUIRES(baton);
  // The page or dialog that takes input now: the topmost open dialog, else the current page.
  WebControl* ActiveRoot() const REQUIRES(baton);
  // Whether the browser may raise `type` on `control` now (see web_app.h for the rules).
  bool AcceptsEvent(WebControl* control, std::string_view type) const REQUIRES(baton);
  // Applies one browser event; returns false when it was refused.
  bool HandleEvent(const Json& event) REQUIRES(baton);
  // The operations that bring the browser up to date, marking all as sent.
  Json Flush() REQUIRES(baton);
  // The whole document of the page load (see web_app.cpp for the security headers).
  std::string RenderDocument(const std::string& nonce) REQUIRES(baton);
  // Takes the request facts that change between requests (address, cookies, scheme).
  void Touch(const http::Request& request) REQUIRES(baton);

  WebApp* app() const REQUIRES(baton) { return app_; }

 private:
  friend class WebApp;
  friend class TestDriver;

  void MarkSent(WebControl& control);
  // Sends the browser the control's current value of `key` again (after a refused change).
  void ResendState(WebControl& control, std::string_view key) REQUIRES(baton);
  void Diff(WebControl& control, Json& ops);
  void AddOp(Json& ops, const std::string& parent, WebControl& control);

  // Constant after construction
  const std::string identifier_;
  const std::string query_;
  const http::HeaderList headers_;

  // Guarded by the baton
  WebApp* app_ GUARDED_BY(baton) = nullptr;
  std::string remote_address_ GUARDED_BY(baton);
  bool secure_ GUARDED_BY(baton) = false;
  WebCookieManager cookies_ GUARDED_BY(baton);
  std::vector<std::shared_ptr<WebPage>> pages_ GUARDED_BY(baton);
  // Kept alive until the event ends.
  std::vector<std::shared_ptr<WebPage>> closed_pages_ GUARDED_BY(baton);
  std::vector<std::shared_ptr<WebMessageDialog>> messages_ GUARDED_BY(baton);
  std::vector<WebControl*> modals_ GUARDED_BY(baton);  // open dialogs, the topmost last
  std::vector<std::shared_ptr<WebControl>> rendered_tops_ GUARDED_BY(baton);
  WebPage* current_page_ GUARDED_BY(baton) = nullptr;
  std::string sent_page_ GUARDED_BY(baton);
  std::vector<std::function<void()>> deferred_ GUARDED_BY(baton);
  Json queued_ops_ GUARDED_BY(baton) = Json::Array();
  int script_errors_ GUARDED_BY(baton) = 0;
  int64_t last_sequence_ GUARDED_BY(baton) = 0;
  std::string last_answer_ GUARDED_BY(baton);
  int64_t last_contact_ms_ GUARDED_BY(baton) = 0;
  // When the page was loaded, and when it first sent anything (-1 before). The runtime
  // announces itself as soon as its page has loaded, so a page load that no browser runs never
  // sets the second.
  int64_t loaded_ms_ GUARDED_BY(baton) = 0;
  int64_t announced_ms_ GUARDED_BY(baton) = -1;
  // When the page's first accepted input came (an event other than the runtime's own pings,
  // reports and timer ticks); -1 before one.
  int64_t first_input_ms_ GUARDED_BY(baton) = -1;
  // Whether a person has typed into the page: its accepted input spans the web app's
  // typing_spread, as a person's keys do. One event, or one burst of them, does not.
  bool typed_ GUARDED_BY(baton) = false;

  // Taken before the baton: one event of the session at a time.
  std::mutex event_mu_;
};

// The session whose event the calling thread handles, or null (client API, start-up).
WebSession* CurrentWebSession();

// Makes `session` current on this thread for a scope.
class SessionScope {
 public:
  explicit SessionScope(WebSession* session);
  ~SessionScope();
  SessionScope(const SessionScope&) = delete;
  SessionScope& operator=(const SessionScope&) = delete;

 private:
  WebSession* previous_;
};

}  // namespace tolvane::ui

#endif  // TOLVANE_PLATFORM_UI_SESSION_H_
