// Entry point of TolvaneServer: runs the application as a systemd service when the service
// manager started it, else as a console program.
#include <iostream>
#include <string>
#include <vector>

#include "foundation/server_log.h"
#include "platform/http/web_application.h"
#include "platform/service/service.h"
#include "platform/sysinfo/allocator.h"
#include "platform/sysinfo/open_file_limit.h"
#include "platform/threads/baton.h"
#include "platform/ui/web_app.h"
#include "server/app.h"
#include "server/portal_connection.h"

int main(int argc, char** argv) {
  tolvane::sysinfo::TuneAllocatorForServing();
  (void)tolvane::sysinfo::RaiseOpenFileLimit();
  // Before any thread exists, so that only the control queue's thread receives these signals.
  tolvane::service::BlockControlSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
  tolvane::service::ControlQueue controls(
      tolvane::service::ControlQueue::StartedByServiceManager());
  controls.WatchSignals();
  tolvane::App app;
  tolvane::ui::WebApp portal(tolvane::PortalSessionFactory());
  {
    tolvane::BatonHolder hold;
    tolvane::ConnectPortal(app, portal);
  }
  int status = tolvane::http::RunProgram(app, args, controls, std::cout, std::cerr);
  {
    tolvane::BatonHolder hold;
    tolvane::FlushLog();  // lines logged while the program stopped
  }
  return status;
}
