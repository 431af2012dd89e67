// The application base of the web host: its events and the run of the program around them.
//
// The run reads the options, raises Opening (which may refuse to serve: the run then ends there),
// opens the listeners (printing "Application is ready"), then carries out service controls on
// the main thread until a stop or an interrupt.
// Every event runs on the main thread holding the global baton; Event_HandleURL and
// Event_UnhandledException of a request run on a worker holding it.
//
// Runs under the baton, except Run, which must be called on the main thread without it.
#ifndef TOLVANE_PLATFORM_HTTP_WEB_APPLICATION_H_
#define TOLVANE_PLATFORM_HTTP_WEB_APPLICATION_H_

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/http_message.h"
#include "platform/http/web_host_options.h"
#include "platform/service/service.h"
#include "platform/threads/baton.h"

namespace tolvane::http {

class WebApplication {
 public:
  // Exit statuses of the run besides 0 (see Run).
  static constexpr int kBadOptionsStatus = 2;
  static constexpr int kCannotServeStatus = 3;
  static constexpr int kListenerStatus = 255;

  WebApplication() = default;
  virtual ~WebApplication() = default;
  WebApplication(const WebApplication&) = delete;
  WebApplication& operator=(const WebApplication&) = delete;

  // --- Events. REQUIRES: baton held. May yield the baton.
  // Before the listeners open, with the program's arguments.
  virtual void Event_Opening(const std::vector<std::string>& args) REQUIRES(baton) { (void)args; }
  // Service stop (or the machine's shutdown).
  virtual void Event_Stopping(bool shutting_down) REQUIRES(baton) { (void)shutting_down; }
  // Raised twice by a service stop: right after Stopping and when the run ends.
  virtual void Event_Closed() REQUIRES(baton) {}
  // Service continue.
  virtual void Event_Resumed() REQUIRES(baton) {}
  // Offered requests whose first path part is "", "api" or "special" (router.h).
  virtual bool Event_HandleURL(const Request& request, Response& response) REQUIRES(baton) {
    (void)request;
    (void)response;
    return false;
  }
  // Offered "api" requests first, holding the baton shared; see Routes::shared_url_handler.
  // Must not throw, log or change anything when it answers false. Only requests for which
  // WantsShared (called without the baton) answers true are offered.
  virtual bool WantsShared(const Request& head) const {
    (void)head;
    return false;
  }
  // Whether a request (told by its head, without the baton) may work on files; see
  // Routes::works_on_files.
  virtual bool WorksOnFiles(const Request& head) const {
    (void)head;
    return false;
  }
  virtual bool Event_HandleURLShared(const Request& request, Response& response)
      REQUIRES_SHARED(baton) {
    (void)request;
    (void)response;
    return false;
  }
  // Offered the same requests before Event_HandleURLShared, holding no baton; see
  // Routes::free_url_handler. The same rules.
  virtual bool Event_HandleURLFree(const Request& request, Response& response) {
    (void)request;
    (void)response;
    return false;
  }
  // An exception that left another event or a request handler; answers whether it was handled.
  virtual bool Event_UnhandledException(const std::exception& e) REQUIRES(baton) {
    (void)e;
    return false;
  }

  // The host's settings before the command line; subclasses set their project settings here.
  WebHostOptions& web_options() { return options_; }
  // Lines "--help" prints after the web host's options, for options the program reads itself.
  void SetProgramOptionsHelp(std::string lines) { program_options_help_ = std::move(lines); }
  // Called by Opening when the program cannot serve (its data cannot be written, another server
  // uses it): the run then writes `message` on its error stream and ends with `status`, before
  // anything listens. The first call counts.
  void RefuseToServe(int status, std::string message);

  // Takes the requests that the application declines (the browser UI layer). Set before Run.
  void SetFallbackHandler(Handler fallback) { fallback_ = std::move(fallback); }

  // The run: "--name=value" options from `args` (warnings to `err`), Opening, listeners, then
  // controls until a stop (the stop sequence; status 0) or an interrupt (status 0, no events).
  // "--help" prints the options table on `out` and gives status 0 at once; options in error or a
  // certificate that cannot serve give their messages on `err` and kBadOptionsStatus at once,
  // before Opening. An Opening that refused to serve (RefuseToServe) gives its message and
  // status. A listener that cannot be opened gives the ports message on `err` and
  // kListenerStatus. Until the listeners serve, a stop signal ends the process at once
  // (ControlQueue::EndProcessOnStop); from then on it is a control.
  int Run(const std::vector<std::string>& args, service::ControlQueue& controls, std::ostream& out,
          std::ostream& err);

  // The listeners' ports while the run serves requests, else 0. Safe from any thread.
  uint16_t http_port() const { return http_port_.load(); }
  uint16_t https_port() const { return https_port_.load(); }

 private:
  // Runs one event under the baton; an exception goes to Event_UnhandledException and no
  // further.
  template <typename F>
  void RaiseEvent(F&& event);

  WebHostOptions options_;
  std::string program_options_help_;
  std::optional<std::pair<int, std::string>> refusal_;
  Handler fallback_;
  std::atomic<uint16_t> http_port_{0};
  std::atomic<uint16_t> https_port_{0};
};

// Runs `app` as the program does: an exception that escapes the run is written to `err` as "An
// exception of class %1 was not handled.  The application must shut down." followed by its
// message, and gives status 1.
int RunProgram(WebApplication& app, const std::vector<std::string>& args,
               service::ControlQueue& controls, std::ostream& out, std::ostream& err);

}  // namespace tolvane::http

#endif  // TOLVANE_PLATFORM_HTTP_WEB_APPLICATION_H_
