// Entry point of TolvaneServer: runs the application as a systemd service when the service
// manager started it, else as a console program; with --reset-admin-password it sets a new
// administrator password instead and exits.
#include <signal.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "foundation/server_log.h"
#include "platform/files/files.h"
#include "platform/http/web_application.h"
#include "platform/service/service.h"
#include "platform/sysinfo/allocator.h"
#include "platform/sysinfo/open_file_limit.h"
#include "platform/threads/baton.h"
#include "platform/ui/web_app.h"
#include "server/app.h"
#include "server/password_watch.h"
#include "server/portal_connection.h"
#include "server/reset_admin_password.h"

int main(int argc, char** argv) {
  // Before any thread exists, as the allocator's policy and the signal mask both need; and before
  // any option or file is read, so that a stop while the program starts ends it at once,
  // whatever it waits for.
  tolvane::sysinfo::TuneAllocatorForServing();
  tolvane::service::BlockControlSignals();
  tolvane::service::ControlQueue controls(
      tolvane::service::ControlQueue::StartedByServiceManager());
  controls.WatchSignals();
  controls.EndProcessOnStop(true);

  std::vector<std::string> args(argv + 1, argv + argc);
  // The other options concern serving, which this run does not do.
  if (std::ranges::find(args, tolvane::kResetAdminPasswordOption) != args.end()) {
    return tolvane::ResetAdminPassword(
        tolvane::files::SharedDataFolder() / std::string(tolvane::App::kDataFolderName), std::cin,
        std::cout, std::cerr);
  }
  (void)tolvane::sysinfo::RaiseOpenFileLimit();
  tolvane::App app;
  app.SetProgramOptionsHelp("  " + std::string(tolvane::kResetAdminPasswordOption) +
                            "              reads a new password for Admin from standard input, "
                            "sets it and exits\n");
  tolvane::ui::WebApp portal(tolvane::PortalSessionFactory());
  {
    tolvane::BatonHolder hold;
    tolvane::ConnectPortal(app, portal);
  }
  // Declared after the portal and the app, so that it stops before either goes.
  tolvane::PasswordWatch password_watch(app, portal);
  int status = tolvane::http::RunProgram(app, args, controls, std::cout, std::cerr);
  // A console server's terminal hung up: it stops as on Ctrl-C, and says why.
  if (!controls.service_mode() && controls.LastSignal() == SIGHUP) {
    const std::string why =
        "Stopped on SIGHUP (the terminal that ran the server closed); run it as the service, or "
        "with nohup, to keep it serving";
    std::cerr << why << std::endl;
    tolvane::BatonHolder hold;
    tolvane::WriteLog(why, true);
  }
  // However the run ended, the files are left whole: the log written out, every library and the
  // server database closed.
  app.CloseFiles();
  if (status == tolvane::http::WebApplication::kListenerStatus) app.RemoveWhatTheStartMade();
  return status;
}
