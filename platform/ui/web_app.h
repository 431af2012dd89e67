// The entry point of the browser UI: serves the page load that opens a session, the browser
// runtime and its style sheet, pictures, and the events of open sessions.
//
//   GET  /                 opens a session and answers its rendered document
//   GET  /ui/runtime.<hash>.js  the browser runtime (an ES module); /ui/ui.<hash>.css its style
//                          sheet; both also without the hash
//   GET  /ui/picture/<id>  a picture (picture.h)
//   POST /ui/event         a batch of events; the session id travels in the header
//                          "X-UI-Session", never in a URL or cookie
//
// An event is accepted only for a control of the requesting session that lies in its open
// dialog (the topmost one), or on its current page when no dialog is open, and that is visible
// and enabled together with every container above it; timers tick on any page the session holds.
// List indexes are checked. Every answer carries a strict Content-Security-Policy with
// frame-ancestors 'none' and Cache-Control no-store, except the files whose address holds a hash
// of their content (the hashed runtime and style sheet, pictures): those may be kept for a year
// and come gzipped when the browser accepts it (static_files.h). An unknown or ended session id
// gets
// {"reload":true}, on which the runtime reloads the page.
//
// Safe from any thread: Handle takes the baton's rules below.
#ifndef TOLVANE_PLATFORM_UI_WEB_APP_H_
#define TOLVANE_PLATFORM_UI_WEB_APP_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/http_message.h"
#include "platform/limits/address_window.h"
#include "platform/threads/baton.h"
#include "platform/ui/session.h"

namespace tolvane::ui {

struct WebAppOptions {
  // A session without any request for this long ends. The runtime pings every 60 s while its
  // page is open, so only closed or stranded pages reach it; shorter ends sessions of sleeping
  // laptops sooner.
  std::chrono::seconds idle_timeout{300};
  // Live sessions at most; bounds memory. A page load that finds the table full ends a session
  // without a login of the network (network_prefix.h) that holds the most of them, the newcomer
  // counted with its own (a network that would hold more than any other gives its own page),
  // and in it of the address that holds the most, so many addresses loading pages end each
  // other's (or their own) before the one page of a person. Of those, the least like a person's
  // goes first: a page that never sent anything for announce_grace (a page load that no browser
  // runs; the runtime announces itself once loaded), then one loaded over typing_grace ago that
  // nobody has typed into, then one just loaded, then one a person types into; the least
  // recently used (or loaded) first among equals, a page just loaded counted by when it
  // announced itself. When every session has a login, the page load is refused (503).
  size_t max_sessions = 1000;
  // Sessions without a login that one remote address holds; its next page load ends one of
  // them in the same order, so a burst of page loads cannot fill the table.
  size_t max_anonymous_sessions_per_address = 16;
  // How long a page just loaded counts as in use before its runtime announces itself; a browser
  // does within a second or two, so a page just loaded is not taken for one that no browser
  // runs. Longer keeps silent page loads longer.
  std::chrono::milliseconds announce_grace{5000};
  // How long a page just loaded keeps its place before a person types into it: pages loaded
  // earlier and used since (pinged, or typed into once) go before it, so a person who reads
  // before typing keeps the login page. Longer keeps pages that a flood loads longer too.
  std::chrono::milliseconds typing_grace{30000};
  // A page counts as one a person types into once its accepted input spans this long: keys come
  // one at a time, while one event, or one burst of them, costs a script nothing.
  std::chrono::milliseconds typing_spread{1000};
  // Script-error reports a session passes on; later ones are dropped so one page cannot flood
  // the log.
  int max_script_errors = 20;
  // Script-error reports passed on per remote address and minute, over all its sessions.
  int max_script_errors_per_address = 20;
  // Events in one request, and bytes of one typed text.
  size_t max_events = 500;
  size_t max_text_bytes = 64 * 1024;
};

class WebApp {
 public:
  using SessionFactory =
      std::function<std::shared_ptr<WebSession>(const http::Request&, const std::string& id)>;

  explicit WebApp(SessionFactory factory, WebAppOptions options = WebAppOptions());
  ~WebApp();
  WebApp(const WebApp&) = delete;
  WebApp& operator=(const WebApp&) = delete;

  // The page a new session shows when its opening event showed none.
  void SetDefaultPage(std::function<WebPage*(WebSession&)> default_page);
  // Receives exceptions that a session did not handle; returns whether it handled them.
  void SetUnhandledException(std::function<bool(const std::exception&)> handler);

  // Answers one request. REQUIRES: baton held. May yield the baton (it waits for the session's
  // earlier event without the baton, and handlers may yield).
  void Handle(const http::Request& request, http::Response& response) REQUIRES(baton);
  // Handle as an http::Handler (the web host's fallback handler); `this` must outlive it.
  http::Handler Handler();

  // Live sessions. REQUIRES: baton held.
  int64_t SessionCount() const REQUIRES(baton) { return int64_t(sessions_.size()); }
  // The live session with that id, or null. REQUIRES: baton held.
  std::shared_ptr<WebSession> FindSession(const std::string& id) const REQUIRES(baton);
  // Ends every session (closing with app_quitting true). REQUIRES: baton held.
  void CloseAll() REQUIRES(baton);
  // Ends every session for which `which` answers true (closing with app_quitting false), except
  // those busy with an event, which are left for a later call; their events are answered
  // {"reload":true} from then on. Answers how many such sessions were busy. REQUIRES: baton held.
  size_t EndSessions(const std::function<bool(WebSession&)>& which) REQUIRES(baton);
  // Ends sessions idle past the limit. REQUIRES: baton held. Called on each request.
  void EndIdleSessions() REQUIRES(baton);

  const WebAppOptions& options() const { return options_; }
  // Counts a script-error report from `address`; false when the address has used up its share
  // for this minute. REQUIRES: baton held.
  bool AllowScriptError(const std::string& address) REQUIRES(baton);
  // Milliseconds of a monotonic clock; tests replace it.
  void SetClockForTesting(std::function<int64_t()> clock) { clock_ = std::move(clock); }
  bool HandleUnhandled(const std::exception& e);

 private:
  void OpenSession(const http::Request& request, http::Response& response) REQUIRES(baton);
  void HandleEvents(const http::Request& request, http::Response& response) REQUIRES(baton);
  void EndSession(const std::shared_ptr<WebSession>& session, bool timed_out) REQUIRES(baton);
  // Ends a session without a login that is not busy with an event to make room for a page load
  // from `newcomer`: of that address only when `own_only`, else of the network (the newcomer
  // counted) and address holding the most; of those the one least like a person's (see
  // max_sessions). False when there is none.
  bool EndAnonymousSession(const std::string& newcomer, bool own_only) REQUIRES(baton);

  const SessionFactory factory_;
  const WebAppOptions options_;
  std::function<WebPage*(WebSession&)> default_page_;
  std::function<bool(const std::exception&)> unhandled_;
  std::function<int64_t()> clock_;

  // Guarded by the baton
  std::vector<std::shared_ptr<WebSession>> sessions_ GUARDED_BY(baton);
  limits::AddressWindow script_errors_ GUARDED_BY(baton) = limits::AddressWindow(60, 10000);
};

}  // namespace tolvane::ui

#endif  // TOLVANE_PLATFORM_UI_WEB_APP_H_
