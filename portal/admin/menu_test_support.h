// Test fixture of the log and admin menu pages: a server database in a temporary folder as the
// process's connection, and a web app of portal sessions that open signed in, with the
// fixture's administrator flag, on the page `OpenPage` shows. They log in as "alice", an enabled
// administrator in `Users` until SetAdministrator says otherwise. For tests only.
#ifndef TOLVANE_PORTAL_ADMIN_MENU_TEST_SUPPORT_H_
#define TOLVANE_PORTAL_ADMIN_MENU_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/server_database.h"
#include "foundation/server_log.h"
#include "platform/errors/errors.h"
#include "platform/files/files.h"
#include "platform/files/temp_folder.h"
#include "platform/threads/baton.h"
#include "platform/ui/session.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/web_app.h"
#include "portal/admin/admin_rights.h"
#include "portal/admin/menu_portal.h"
#include "portal/session/session.h"

namespace tolvane::admin {

class PortalSession : public portal::Session {
 public:
  PortalSession(const http::Request& request, const std::string& id, bool admin,
                std::function<void()> open_page)
      : Session(request, id), open_page_(std::move(open_page)) {
    Login = "alice";
    Admin = admin;
  }
  void Event_Opening() override {
    OpenSessionDatabase();
    open_page_();
  }
  bool Event_UnhandledException(const std::exception& e) override {
    errors.push_back(ExceptionClassName(e));
    return true;
  }
  // The class names of the exceptions that escaped a handler.
  std::vector<std::string> errors;

 private:
  std::function<void()> open_page_;
};

class AdminPagesTest : public ::testing::Test {
 protected:
  AdminPagesTest()
      : app_([this](const http::Request& r, const std::string& id) {
          return std::make_shared<PortalSession>(r, id, admin_, [this] { OpenPage(); });
        }),
        driver_(app_) {
    BatonHolder baton;
    ServerContext& context = ServerContext::Global();
    context.SetFolder(temp_.path());
    db_ = OpenServerDatabase(context);
    context.SetDatabase(db_);
    if (db_) EnsureServerTables(context, *db_);
    if (db_) CreateUser(context, *db_, "alice", "wonderland", true);
    RegisterLogAndMenuPages();
  }
  ~AdminPagesTest() override {
    BatonHolder baton;
    app_.CloseAll();
    ServerContext::Global().SetDatabase(nullptr);
  }

  // Shows the page under test; runs in the new session's opening.
  virtual void OpenPage() = 0;

  PortalSession& SessionOf(const ui::TestDriver::Browser& b) {
    return *static_cast<PortalSession*>(b.session());
  }
  // Runs SQL on the server database; fails the test when it fails.
  void Sql(const std::string& sql) {
    BatonHolder baton;
    ASSERT_TRUE(db_->ExecuteSQL(sql)) << sql << ": " << db_->ErrorMessage();
  }
  // Gives "alice" administrator rights in `Users` and the flag of later sessions, or takes both.
  void SetAdministrator(bool admin) {
    admin_ = admin;
    Sql(std::string("UPDATE Users SET Admin = ") + (admin ? "1" : "0") + " WHERE Login = 'alice'");
  }
  std::string LogFile() const { return files::ReadFile(temp_ / "log.txt").value_or(""); }

  files::TempFolder temp_{"admin_pages_test"};
  std::shared_ptr<sqlite::Database> db_;
  // The administrator flag of the sessions opened from now on.
  bool admin_ = true;
  ui::WebApp app_;
  ui::TestDriver driver_;
};

}  // namespace tolvane::admin

#endif  // TOLVANE_PORTAL_ADMIN_MENU_TEST_SUPPORT_H_
