// A test-only program for the browser tests in tests/e2e: the web host serving portal sessions
// that open signed in as an administrator on the admin menu page, which no control of the real
// portal shows. The server database lives in "Tolvane Server" under $TOLVANE_SHARED_DATA.
// Prints "listening on <port>" and serves until its standard input closes.
//
//   menu_page_server [--port=N] [--resources=DIR]   (port 0, the default, picks a free one)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "foundation/server_database.h"
#include "foundation/server_log.h"
#include "platform/http/web_host.h"
#include "platform/threads/baton.h"
#include "platform/ui/testing/serve_for_testing.h"
#include "platform/ui/web_app.h"
#include "portal/admin/menu_portal.h"
#include "portal/session/pictures.h"
#include "portal/session/session.h"

namespace tolvane::admin {
namespace {

class MenuSession : public portal::Session {
 public:
  using Session::Session;
  void Event_Opening() override {
    OpenSessionDatabase();
    Login = std::string(kInitialAdminLogin);
    Admin = true;
    AssertBatonHeld();  // the web app's events hold it
    AdminPage()->Show();
  }
};

}  // namespace
}  // namespace tolvane::admin

int main(int argc, char** argv) {
  using namespace tolvane;
  http::WebHostOptions options;
  options.address = "127.0.0.1";
  options.port = 0;
  std::filesystem::path resources;
#ifdef TOLVANE_RESOURCES_DIR
  resources = TOLVANE_RESOURCES_DIR;
#endif
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--port=", 0) == 0) options.port = uint16_t(std::stoi(arg.substr(7)));
    if (arg.rfind("--resources=", 0) == 0) resources = arg.substr(12);
  }
  const char* shared = std::getenv("TOLVANE_SHARED_DATA");
  if (!shared) {
    std::fprintf(stderr, "TOLVANE_SHARED_DATA names no folder\n");
    return 1;
  }
  {
    BatonHolder baton;
    const std::filesystem::path folder = std::filesystem::path(shared) / "Tolvane Server";
    std::filesystem::create_directories(folder);
    ServerContext& context = ServerContext::Global();
    context.SetFolder(folder);
    std::shared_ptr<sqlite::Database> db = OpenServerDatabase(context);
    if (!db) {
      std::fprintf(stderr, "The server database did not open\n");
      return 1;
    }
    context.SetDatabase(db);
    EnsureServerTables(context, *db);
    if (!resources.empty()) portal::SetResourcesFolderForTesting(resources);
    admin::RegisterLogAndMenuPages();
    admin::SetMenuVersion({2024, 9, 20, 203});
  }
  ui::WebApp app([](const http::Request& r, const std::string& id) {
    return std::make_shared<admin::MenuSession>(r, id);
  });
  return ui::ServeUntilStdinClosesForTesting(app, options, [] {
    AssertBatonHeld();  // at_close runs under the baton
    ServerContext::Global().SetDatabase(nullptr);
  });
}
