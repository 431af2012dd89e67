// App: the one application object of the server process. It carries the web host's project
// settings and the version data, and holds the state the other subsystems share: the server
// database connection and data folder (through ServerContext::Global()), the start time, the
// session-token table and the LAN discovery responder.
//
// Its events (opening, stopping, closing, resuming, unhandled exceptions) and its URL handler
// run under the baton, as the web host raises them. Other folders reach the object through
// CurrentApp().
//
// Runs under the baton.
#ifndef TOLVANE_SERVER_APP_H_
#define TOLVANE_SERVER_APP_H_

#include <compare>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/qel_dictionary.h"
#include "foundation/server_log.h"
#include "library/spot_color_library.h"
#include "platform/datetime/datetime.h"
#include "platform/files/files.h"
#include "platform/http/web_application.h"
#include "platform/json/json.h"
#include "platform/sqlite/sqlite.h"
#include "platform/threads/baton.h"
#include "server/account_reader.h"
#include "server/broadcast.h"
#include "server/session_tokens.h"
#include "server/summary_cache.h"
#include "server/summary_flight.h"

namespace tolvane {

// Version data; the login and status pages show it.
struct AppVersion {
  static constexpr int kMajor = 2024;
  static constexpr int kMinor = 9;
  static constexpr int kBug = 20;
  static constexpr int kNonRelease = 203;  // build number
  static constexpr std::string_view kStage = "final";
  static constexpr std::string_view kShortVersion = "2024.09.20";
};

class App : public http::WebApplication {
 public:
  // The name of the data folder inside the shared application-data folder.
  static constexpr std::string_view kDataFolderName = "Tolvane Server";
  // The file in the data folder whose lock (flock) marks the folder as served; held for the life
  // of the process.
  static constexpr std::string_view kLockFileName = "tolvaneserver.lock";
  // The run's status when another server holds the data folder.
  static constexpr int kDataFolderInUseStatus = 2;
  // The application identifier, a reverse-domain text.
  static constexpr std::string_view kApplicationIdentifier = "com.tolvane.server";

  // Applies the project settings (_Init): HTTP port 8080, HTTPS port 443, a quit time-out of
  // 60 s, the upload body limit for "upload_library"; registers the object as CurrentApp().
  App();
  ~App() override;

  std::string_view ApplicationIdentifier() const { return kApplicationIdentifier; }
  std::string_view Version() const { return AppVersion::kShortVersion; }

  // --- Shared state. Before opening: db null, folder empty, no StartDate, no token table,
  // no responder.
  // The server database connection; null when there is none.
  const std::shared_ptr<sqlite::Database>& db() const { return ServerContext::Global().db(); }
  // The data folder "Tolvane Server".
  const std::filesystem::path& folder() const { return ServerContext::Global().folder(); }
  const std::optional<DateTime>& StartDate() const REQUIRES(baton) { return start_date_; }
  SessionTokenTable* verified() REQUIRES(baton) { return verified_.get(); }
  Broadcast* myBroadcast() REQUIRES(baton) { return my_broadcast_.get(); }

  // Replaces the clock of token expiry (seconds since 1970). Tests only.
  void SetClockForTesting(std::function<double()> clock) REQUIRES(baton) {
    clock_ = std::move(clock);
  }

  // Called by every step of every summary build, with the build's identity (tests).
  void SetSummaryStepHookForTesting(std::function<void(const void* build)> hook) REQUIRES(baton) {
    summary_step_hook_ = std::move(hook);
  }
  // The requests that want a summary of that library being built now (tests).
  int SummaryRequestsForTesting(const std::string& library_name);

  // An exception that a browser session has already logged; Event_UnhandledException does not
  // log that same object again. Identity only: the pointer is compared, never followed.
  void SetExceptionHandled(const std::exception* e) REQUIRES(baton) { exception_handled_ = e; }

  // --- Events (platform/http/web_application.h). REQUIRES: baton held.
  // Brings the services up: data folder (created owner-only, locked for this process, an older
  // install's modes tightened) and log, token table, start time, settings, colour management,
  // server database, library store, discovery. A data folder, log, server database or library
  // folder that cannot be created, opened or written refuses to serve (RefuseToServe) with a
  // message naming it and the cause: kDataFolderInUseStatus when another server holds the
  // folder, else kCannotServeStatus. Any other exception ends opening silently at its step. May
  // yield the baton.
  void Event_Opening(const std::vector<std::string>& args) override REQUIRES(baton);
  // Both log "App close" and send the leaving message to the discovery group.
  void Event_Stopping(bool shutting_down) override REQUIRES(baton);
  void Event_Closed() override REQUIRES(baton);
  // Announces the server again, or makes the responder when there is none.
  void Event_Resumed() override REQUIRES(baton);
  // Logs an exception nothing else handled (unless a session logged it); answers false.
  bool Event_UnhandledException(const std::exception& e) override REQUIRES(baton);
  // The client API's entry: takes requests on the path "api" (client_api.cpp).
  bool Event_HandleURL(const http::Request& request, http::Response& response) override
      REQUIRES(baton);

  // Readers of the client API answered without the whole baton (client_api.cpp): "get_color"
  // and "library_colors" from the library view (library/library_view.h) and the summary cache,
  // and "library_list" from the kept list (library/library_list.h), holding no baton; a summary
  // that is not cached built holding the baton shared (Event_HandleURLShared). The answer and
  // the log lines are those of Event_HandleURL; anything else (an unknown or expired token, a
  // library not open yet, a failure) is left to it.
  bool WantsShared(const http::Request& head) const override;
  // The actions that make, move, remove or write library files.
  bool WorksOnFiles(const http::Request& head) const override;
  bool Event_HandleURLShared(const http::Request& request, http::Response& response) override
      REQUIRES_SHARED(baton);
  // "login" answered holding no baton, when it is accepted: the token table, the throttle, the
  // account query and the log queue have locks of their own. And the readers above, with a
  // token or a name and password (checked holding no baton; a summary to build then takes the
  // baton shared when it is free at once). The same rules.
  bool Event_HandleURLFree(const http::Request& request, http::Response& response) override;

  // Leaves the files whole at the end of the process, however the run ended: writes out the
  // log, closes every library's file and the server database, whose write-ahead log is folded
  // in and removed. REQUIRES: baton not held; the run has ended.
  void CloseFiles();
  // After a run that never served (a port could not be opened): removes the server database and
  // the first password's file when this start made them, so that the next start makes them anew
  // with the settings it is given. REQUIRES: baton not held; after CloseFiles.
  void RemoveWhatTheStartMade();

  // --- Authentication of the client API (authentication.cpp). REQUIRES: baton held.
  // The request's valid token, or "" when it is not authenticated; sets `is_admin`.
  std::string TestLogin(const http::Request& request, bool& is_admin) REQUIRES(baton);
  // Whether the request may run an action; writes "token" or "result": "invalid_user" into
  // `answer`. `head_checked`: the same credentials were checked at the request's head
  // (CheckUploadHead), whose login line is not written a second time.
  bool Validate(const http::Request& request, Json& answer, bool require_admin,
                bool head_checked = false) REQUIRES(baton);
  // Forgets every session token. The users page calls it after editing or deleting a user.
  void invalidateTokens() REQUIRES(baton);

  // --- Client actions: each writes one JSON answer (client_api.cpp and the actions' files).
  // REQUIRES: baton held.
  void login(const http::Request& request, http::Response& response) REQUIRES(baton);
  void ListLibraries(const http::Request& request, http::Response& response) REQUIRES(baton);
  void ListLibraryColors(const http::Request& request, http::Response& response, int api)
      REQUIRES(baton);
  void GetColorFromLibrary(const http::Request& request, http::Response& response, int api)
      REQUIRES(baton);
  void NewLibrary(const http::Request& request, http::Response& response, int api) REQUIRES(baton);
  void DeleteLibrary(const http::Request& request, http::Response& response, int api)
      REQUIRES(baton);
  void RenameLibrary(const http::Request& request, http::Response& response, int api)
      REQUIRES(baton);
  void UploadLibrary(const http::Request& request, http::Response& response, int api)
      REQUIRES(baton);
  // Decides from the head of an "upload_library" request, before its body is read: a request
  // that is not an enabled administrator's gets the action's "denied" answer at once; an
  // accepted one streams its body to a hidden file in the library folder.
  http::HeadDecision CheckUploadHead(const http::Request& head) REQUIRES(baton);
  void addColors(const http::Request& request, http::Response& response, int api) REQUIRES(baton);
  // addColors and DeleteColors by `action` (colour_actions.cpp).
  void ChangeColours(std::string_view action, const http::Request& request,
                     http::Response& response, int api) REQUIRES(baton);
  void DeleteColors(const http::Request& request, http::Response& response, int api)
      REQUIRES(baton);

  // The token table, read without the baton: set at opening, before any request, and never
  // replaced while the server runs (its own lock guards what is in it).
  SessionTokenTable* TokensWithoutBaton() const;
  // The login's reader of the server database, which has its own lock.
  AccountReader& AccountsWithoutBaton() { return accounts_; }

 protected:
  // Opening's steps, in order; virtual so that tests can watch the order and make a step fail.
  virtual void OpenDataFolder() REQUIRES(baton);
  virtual void LoadSettings() REQUIRES(baton);
  virtual void SetUpColourManagement() REQUIRES(baton);
  virtual void OpenServerDatabaseStep() REQUIRES(baton);
  virtual void OpenLibraries() REQUIRES(baton);
  virtual void StartDiscovery() REQUIRES(baton);

 private:
  // --- Without the whole baton (authentication.cpp).
  // Who a request answered without the whole baton proved to be: its valid token (renewed), or
  // its name and password ("" token, the account's login name).
  struct Caller {
    std::string token;
    bool admin = false;
    std::string account;
    std::string login_line;  // logged after the request's first line, or ""
  };
  // The caller, when its token is valid or its name and password pass (the success recorded
  // with the throttle); nothing, and nothing changed, otherwise. Needs no baton, and must not
  // hold it for a name and password (the password is hashed).
  std::optional<Caller> CallerWithoutBaton(const http::Request& request);
  // The account whose valid credentials a request's head carries, as CallerWithoutBaton finds
  // it, for the web host's charge of the body; nothing for a login that has a line to log.
  // Needs no baton.
  std::optional<http::HeadCredentials> HeadCredentialsWithoutBaton(const http::Request& head);
  // The answer of an accepted "login" into `response` (started), its token stored, and its log
  // lines appended to `lines`, and the caller named in it as NameCaller names one; false, with
  // nothing stored, when the whole path must answer. Needs no baton.
  bool LoginWithoutBaton(const http::Request& request, http::Response& response,
                         std::vector<std::string>& lines);
  double NowWithoutBaton() const;

  // GetColorFromLibrary for `caller`, holding no baton (the library view, for the lookup):
  // writes the answer into `answer` (started as Event_HandleURL starts it) and appends the
  // action's log lines to `lines`; false where it cannot answer as GetColorFromLibrary would
  // (library_actions.cpp).
  bool GetColorReader(const http::Request& request, const Caller& caller, int api,
                      http::Response& answer, std::vector<std::string>& lines);
  // ListLibraryColors likewise, for a summary the cache holds; and with `baton_shared` (the
  // caller holds the baton shared), also one that this request starts (copying the colours
  // under that hold) or joins, and awaits without the baton, on a thread that may wait (a
  // worker's).
  bool ListLibraryColorsReader(const http::Request& request, const Caller& caller, int api,
                               bool baton_shared, http::Response& answer,
                               std::vector<std::string>& lines);
  std::shared_ptr<const std::string> SummaryUnderSharedBaton(
      const std::shared_ptr<SpotColorLibrary>& library, const std::string& filter,
      const http::Request& request);
  // ListLibraries likewise, from the kept list.
  bool ListLibrariesReader(const http::Request& request, const Caller& caller,
                           http::Response& answer, std::vector<std::string>& lines);
  // "add_colors" or "delete_colors" (`word`) for `caller` holding no baton: the change is made
  // under the library's lock alone and published under the whole baton; the answer goes into
  // `response` (started) and the log lines are queued. False, with nothing done, where the whole
  // path must answer: a caller who is no administrator, a library not open yet, no log writer
  // (colour_actions.cpp). Event_HandleURLFree offers it callers with a token only.
  bool ChangeColoursFree(const std::string& word, const http::Request& request,
                         const Caller& caller, http::Response& response) EXCLUDES(baton);
  // The reader `word` for `caller` into `response`, with its log lines queued; false, with
  // nothing done, where the whole path (or, for a summary not cached, a shared hold) must answer
  // (client_api.cpp). `baton_shared`: the caller holds the baton shared.
  bool AnswerReader(const std::string& word, const http::Request& request, const Caller& caller,
                    bool baton_shared, http::Response& response);
  // The library a client names, when the name may name one: the store's lookup (cache first,
  // then the file). May yield the baton.
  std::shared_ptr<SpotColorLibrary> FindLibrary(const std::string& name) REQUIRES(baton);
  // The enciphered summary of "library_colors" as JSON string text, from the cache when the
  // library has not changed since it was made; otherwise built once for every request that
  // wants it meanwhile (summary_flight.h), without the baton but for the copy of the colours,
  // made under the caller's hold (shared or whole). Raises SummaryAbandoned when `abandoned`
  // answers true at a check while it waits or builds. May yield the baton.
  std::shared_ptr<const std::string> SummaryText(const std::shared_ptr<SpotColorLibrary>& library,
                                                 const std::string& filter, const std::string& ill,
                                                 const std::string& obs,
                                                 const std::function<bool()>& abandoned = {})
      REQUIRES_SHARED(baton);
  // The text of `flight`, which this request joined or started for `key` of `library`, awaited
  // without the baton (taken back as it was held); the flight settled and the text kept when no
  // change overtook it. Raises as SummaryFlight::Await does. May yield the baton.
  std::shared_ptr<const std::string> AwaitSummary(SummaryCache::Key key,
                                                  const std::shared_ptr<SpotColorLibrary>& library,
                                                  const std::shared_ptr<SummaryFlight>& flight,
                                                  const std::function<bool()>& abandoned)
      REQUIRES_SHARED(baton);
  // Forgets the cached summaries of a library that changed.
  void DropSummaries(const std::string& library_name) REQUIRES(baton);

  // Safe from any thread: own lock.
  AccountReader accounts_;
  // Guarded by the baton
  std::function<double()> clock_ GUARDED_BY(baton) = SessionTokenTable::Now;
  SummaryCache summary_cache_;  // own lock
  SummaryFlights summary_flights_;  // own lock
  std::function<void(const void* build)> summary_step_hook_ GUARDED_BY(baton);
  std::optional<DateTime> start_date_ GUARDED_BY(baton);
  std::unique_ptr<SessionTokenTable> verified_ GUARDED_BY(baton);
  std::unique_ptr<Broadcast> my_broadcast_ GUARDED_BY(baton);
  std::optional<QELDictionary> settings_ GUARDED_BY(baton);
  const std::exception* exception_handled_ GUARDED_BY(baton) = nullptr;
  std::unique_ptr<files::ExclusiveLock> data_folder_lock_ GUARDED_BY(baton);
  // Set by the opening, read after the run: whether this start made the server database.
  bool made_database_ = false;
};

// The running application object; null when none exists.
App* CurrentApp();

// The folder of the resources shipped beside the executable ("resources").
std::filesystem::path ResourcesFolder();

}  // namespace tolvane

#endif  // TOLVANE_SERVER_APP_H_
