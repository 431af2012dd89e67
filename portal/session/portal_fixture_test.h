// The fixture of the portal session tests: a server database in a temporary folder as the
// application's connection, the repository's pictures, and a TestDriver over the portal's web
// app as the server wires it.
#ifndef TOLVANE_PORTAL_SESSION_PORTAL_FIXTURE_TEST_H_
#define TOLVANE_PORTAL_SESSION_PORTAL_FIXTURE_TEST_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/login_throttle.h"
#include "foundation/password.h"
#include "foundation/server_common.h"
#include "foundation/server_database.h"
#include "foundation/server_log.h"
#include "platform/files/temp_folder.h"
#include "platform/threads/baton.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/web_app.h"
#include "portal/session/pictures.h"
#include "portal/session/portal_settings.h"
#include "portal/session/session.h"

namespace tolvane::portal {

class PortalTest : public ::testing::Test {
 protected:
  PortalTest() : app_(Session::Create), driver_(app_) {
    // The first administrator's password comes from the file a new database makes; the variable,
    // left set in the shell that runs the tests, would give it that value and no file instead.
    unsetenv("TOLVANE_INITIAL_ADMIN_PASSWORD");
    app_.SetDefaultPage([](ui::WebSession&) { return DefaultPage(); });
    PortalSettings settings;
    settings.version = "2024.09.20";
    settings.client_download_address = "https://download.test/tolvane-pro-download/";
    settings.exception_handled = [this](const std::exception* e) { handled_.push_back(e); };
    SetPortalSettings(settings);
    SetResourcesFolderForTesting(RepositoryResources());
  }

  // The repository's resources/ (CTest names the repository in TOLVANE_TEST_DATA).
  static std::filesystem::path RepositoryResources() {
    const char* root = std::getenv("TOLVANE_TEST_DATA");
    return std::filesystem::path(root ? root : ".") / "resources";
  }

  void SetUp() override {
    BatonHolder baton;
    // The throttle is the process's and counts by the minute: failed logins of earlier tests (or
    // of an earlier round of --gtest_repeat) from the driver's one address or with the same names
    // must not refuse this test's logins, however fast or slow the machine runs them.
    LoginThrottle::Global().ResetForTesting();
    ServerContext::Global().SetFolder(temp_.path());
    db_ = OpenServerDatabase(ServerContext::Global());
    ASSERT_TRUE(db_);
    ServerContext::Global().SetDatabase(db_);
    EnsureServerTables(ServerContext::Global(), *db_);
    db_->ExecuteSQL("DELETE FROM LogMessages");
  }
  void TearDown() override {
    BatonHolder baton;
    ServerContext::Global().SetDatabase(nullptr);
  }

  // Adds an account; flags as in Users.
  void AddUser(const std::string& login, const std::string& password, bool admin,
               bool deleted = false, bool disabled = false) {
    BatonHolder baton;
    ASSERT_TRUE(CreateUser(ServerContext::Global(), *db_, login, password, admin));
    auto update = db_->Prepare("UPDATE Users SET Deleted = ?, Disabled = ? WHERE Login = ?");
    BindBoolean(*update, 0, deleted);
    BindBoolean(*update, 1, disabled);
    BindText(*update, 2, login);
    ASSERT_TRUE(update->Execute());
  }
  // The accounts the tests log in with: administrators "alice" and "Carol", the user "bobby",
  // and the administrators "gone1" (deleted) and "offline" (disabled).
  void AddAccounts() {
    AddUser("alice", "wonderland", true);
    AddUser("bobby", "builder1", false);
    AddUser("gone1", "password", true, /*deleted=*/true);
    AddUser("offline", "password", true, false, /*disabled=*/true);
    AddUser("Carol", "password", true);
  }
  void Sql(const std::string& statement) {
    BatonHolder baton;
    ASSERT_TRUE(db_->ExecuteSQL(statement)) << db_->ErrorMessage();
  }
  // One text column of a query's rows.
  std::vector<std::string> Column(const std::string& query) {
    BatonHolder baton;
    std::vector<std::string> out;
    auto rows = db_->SelectSQL(query);
    for (; rows && !rows->AfterLastRow(); rows->MoveNext()) out.push_back(rows->ColumnText(0));
    return out;
  }
  std::vector<std::string> LogRows() { return Column("SELECT Message FROM LogMessages"); }

  Session& SessionOf(const ui::TestDriver::Browser& b) {
    return *static_cast<Session*>(b.session());
  }
  // The texts of the open message dialogs.
  static std::vector<std::string> Messages(const ui::TestDriver::Browser& b) {
    std::vector<std::string> out;
    for (auto* m : b.messages()) out.push_back(m->message);
    return out;
  }
  // Types both fields of the login form and presses Login.
  static void LogIn(ui::TestDriver::Browser& b, const std::string& login,
                    const std::string& password) {
    b.Type("LoginContainer1.Login", login);
    b.Type("LoginContainer1.Passwort", password);
    b.Press("LoginContainer1.LoginButton");
  }

  files::TempFolder temp_{"portal_test"};
  std::shared_ptr<sqlite::Database> db_;
  std::vector<const std::exception*> handled_;
  ui::WebApp app_;
  ui::TestDriver driver_;
};

}  // namespace tolvane::portal

#endif  // TOLVANE_PORTAL_SESSION_PORTAL_FIXTURE_TEST_H_
