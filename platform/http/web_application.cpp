/*
 * Runs a web application's life: it reads options, raises Opening, starts the WebHost and then
 * reacts to service controls. Each event runs through RaiseEvent, which holds the baton and sends
 * exceptions to Event_UnhandledException. The Routes lambdas bind the host's handlers to the
 * application's virtual events. The ports are published in atomics while the host serves.
 * RunProgram turns an exception that escapes Run into a message and status 1.
 */
#include "platform/http/web_application.h"

#include <stdexcept>

#include "platform/errors/errors.h"
#include "platform/http/web_host.h"
#include "platform/threads/baton.h"

namespace tolvane::http {

template <typename F>
void WebApplication::RaiseEvent(F&& event) {
  BatonHolder hold;
  try {
    event();
  } catch (const std::exception& e) {
    try {
      Event_UnhandledException(e);
    } catch (...) {
      // Reporting failed as well; outside a request nothing further happens.
    }
  } catch (...) {
    try {
      Event_UnhandledException(std::runtime_error("unknown exception"));
    } catch (...) {
    }
  }
}

void WebApplication::RefuseToServe(int status, std::string message) {
  if (!refusal_) refusal_.emplace(status, std::move(message));
}

int WebApplication::Run(const std::vector<std::string>& args, service::ControlQueue& controls,
                        std::ostream& out, std::ostream& err) {
  // Parses into a copy, so options_ still holds the defaults that the help text shows.
  WebHostOptions options = options_;
  OptionsRead read = ParseWebHostOptions(args, options);
  for (const std::string& warning : read.warnings) err << warning << std::endl;
  if (read.help) {
    // Help goes out before the certificate check and any error report; its status is 0 even if
    // other arguments were bad.
    out << WebHostOptionsHelp(options_) << program_options_help_ << std::flush;
    return 0;
  }
  // Checked before anything starts: a server that ran on defaults the administrator did not
  // choose, or without the HTTPS they asked for, would mislead them.
  if (!options.certificate_file.empty()) {
    std::string problem = CertificateProblem(options.certificate_file);
    if (!problem.empty()) read.errors.push_back(std::move(problem));
  }
  if (!read.errors.empty()) {
    for (const std::string& error : read.errors) err << error << std::endl;
    err << "The server was not started; --help lists the options." << std::endl;
    return kBadOptionsStatus;
  }

  RaiseEvent([&]() REQUIRES(baton) { Event_Opening(args); });
  // Checked only after Opening returns, so a refusal ends the run before any listener opens.
  if (refusal_) {
    err << refusal_->second << std::endl;
    return refusal_->first;
  }

  Routes routes;
  routes.url_handler = [this](const Request& request, Response& response) {
    AssertBatonHeld();
    return Event_HandleURL(request, response);
  };
  routes.shared_url_handler = [this](const Request& request, Response& response) {
    AssertBatonHeldShared();  // the web host offers it holding the baton shared
    return Event_HandleURLShared(request, response);
  };
  routes.free_url_handler = [this](const Request& request, Response& response) {
    return Event_HandleURLFree(request, response);
  };
  routes.wants_shared = [this](const Request& head) { return WantsShared(head); };
  routes.works_on_files = [this](const Request& head) { return WorksOnFiles(head); };
  routes.unhandled_exception = [this](const std::exception& e) {
    AssertBatonHeld();
    return Event_UnhandledException(e);
  };
  // Copied here, so a fallback set after this point does not reach the host.
  routes.fallback = fallback_;
  WebHost host(options, std::move(routes));
  WebHost::StartResult started = host.Start();
  if (!started.ok) {
    err << started.error << std::endl;
    return kListenerStatus;
  }
  http_port_ = host.http_port();
  https_port_ = host.https_port();
  // Only now do stop signals become controls; before this a stop ends the process.
  controls.EndProcessOnStop(false);
  out << "Application is ready" << std::endl;
  controls.NotifyReady();

  for (;;) {
    service::Control control = controls.Wait();
    switch (control) {
      case service::Control::kStop:
      case service::Control::kShutdown: {
        controls.NotifyStopping();
        bool shutdown = control == service::Control::kShutdown;
        // The stop sequence is Stopping, Closed, host stop with the ports cleared, then Closed
        // again.
        RaiseEvent([&]() REQUIRES(baton) { Event_Stopping(shutdown); });
        RaiseEvent([&]() REQUIRES(baton) { Event_Closed(); });
        out << "App is shutting down: Request shutdown" << std::endl;
        host.Stop();
        http_port_ = https_port_ = 0;
        RaiseEvent([&]() REQUIRES(baton) { Event_Closed(); });
        return 0;
      }
      case service::Control::kInterrupt:
        // Stops with the configured quit timeout and raises no events.
        host.Stop(options.quit_timeout);
        http_port_ = https_port_ = 0;
        return 0;
      case service::Control::kContinue:
        RaiseEvent([&]() REQUIRES(baton) { Event_Resumed(); });
        break;
      case service::Control::kPause:
        // Requests are still served while paused.
        break;
    }
  }
}

// Catches whatever escapes Run, including errors from option parsing or the host, and maps it to
// status 1.
int RunProgram(WebApplication& app, const std::vector<std::string>& args,
               service::ControlQueue& controls, std::ostream& out, std::ostream& err) {
  try {
    return app.Run(args, controls, out, err);
  } catch (const std::exception& e) {
    err << "An exception of class " << ExceptionClassName(e)
        << " was not handled.  The application must shut down. " << e.what() << std::endl;
  } catch (...) {
    err << "An exception of class unknown was not handled.  The application must shut down."
        << std::endl;
  }
  return 1;
}

}  // namespace tolvane::http
