#include "server/password_watch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/password.h"
#include "foundation/server_database.h"
#include "foundation/server_log.h"
#include "platform/files/files.h"
#include "platform/files/temp_folder.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"
#include "platform/ui/test_driver.h"
#include "portal/admin/users_page.h"
#include "portal/session/portal_settings.h"
#include "server/app_test_support.h"
#include "server/portal_connection.h"

namespace tolvane {
namespace {

// Another program waits for the server's own writes (its log rows) as the command line's tools do.
constexpr int kOtherProgramsWaitMs = 5000;

// The server's connection and a second one to the same file, as the command line's reset opens.
class PasswordChangesTest : public testing::Test {
 protected:
  PasswordChangesTest() {
    BatonHolder hold;
    context_.SetFolder(folder_.path());
    server_ = OpenServerDatabase(context_);
    other_ = std::make_unique<sqlite::Database>(ServerDatabaseFile(context_));
    EXPECT_TRUE(other_->Connect());
    for (const char* login : {"alice", "bobby"})
      EXPECT_TRUE(CreateUser(context_, *server_, login, "first-pass", true));
  }
  ~PasswordChangesTest() override {
    BatonHolder hold;
    other_.reset();
    server_.reset();
  }

  static void NewDigest(sqlite::Database& db, const std::string& login) {
    ASSERT_TRUE(db.ExecuteSQL(
        "UPDATE Users SET PasswordHash = hex(randomblob(64)) WHERE Login = '" + login + "'"))
        << db.ErrorMessage();
  }
  // The logins Poll reports.
  std::vector<std::string> Poll(bool changed_here = false) {
    BatonHolder hold;
    std::vector<std::string> logins;
    for (const auto& account : changes_.Poll(*server_, changed_here))
      logins.push_back(account.login);
    return logins;
  }

  files::TempFolder folder_{"password-changes"};
  ServerContext context_;
  std::shared_ptr<sqlite::Database> server_;
  std::unique_ptr<sqlite::Database> other_;
  PasswordChanges changes_;
};

using Logins = std::vector<std::string>;

TEST_F(PasswordChangesTest, ReportsDigestsChangedThroughAnotherConnectionOnce) {
  NewDigest(*other_, "alice");
  EXPECT_EQ(Poll(), Logins{}) << "the first poll only notes the digests";
  NewDigest(*other_, "Admin");
  NewDigest(*other_, "bobby");
  EXPECT_EQ(Poll(), (Logins{"Admin", "bobby"}));
  EXPECT_EQ(Poll(), Logins{});
  // Another connection's write that changes no digest nor standing, and a new account, report
  // nothing.
  ASSERT_TRUE(other_->ExecuteSQL("UPDATE Users SET Email = 'x' WHERE Login = 'alice'"));
  ASSERT_TRUE(
      other_->ExecuteSQL("INSERT INTO Users (Login, PasswordHash) VALUES ('carol', 'ABCD')"));
  EXPECT_EQ(Poll(), Logins{});
}

// What takes credentials away is reported as what it is; what gives them back is reported
// without one (it ends nothing). The expected changes are those the log line names.
TEST_F(PasswordChangesTest, ReportsAccountsDisabledDeletedOrStrippedOfTheRight) {
  using Change = PasswordChanges::Change;
  struct Case {
    const char* sql;  // on another connection, for alice
    std::optional<Change> change;
  } cases[] = {
      {"UPDATE Users SET Disabled = 1 WHERE Login = 'alice'", Change::kDisabled},
      {"UPDATE Users SET Disabled = 0 WHERE Login = 'alice'", std::nullopt},
      {"UPDATE Users SET Admin = 0 WHERE Login = 'alice'", Change::kNotAdmin},
      {"UPDATE Users SET Admin = 1 WHERE Login = 'alice'", std::nullopt},
      {"UPDATE Users SET Deleted = 1 WHERE Login = 'alice'", Change::kDeleted},
      {"UPDATE Users SET Deleted = 0 WHERE Login = 'alice'", std::nullopt},
      {"DELETE FROM Users WHERE Login = 'alice'", Change::kDeleted},
  };
  EXPECT_EQ(Poll(), Logins{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    ASSERT_TRUE(other_->ExecuteSQL(c.sql)) << other_->ErrorMessage();
    BatonHolder hold;
    std::vector<PasswordChanges::Account> changed = changes_.Poll(*server_, false);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].login, "alice");
    EXPECT_EQ(changed[0].change, c.change);
  }
}

// The users page's changes go through the server's connection and follow their own rule; they
// must not be taken for changes from outside at the next one from outside.
TEST_F(PasswordChangesTest, ChangesOfTheServersOwnConnectionAreTakenAsTheyAre) {
  EXPECT_EQ(Poll(), Logins{});
  NewDigest(*server_, "alice");
  EXPECT_EQ(Poll(), Logins{}) << "no other connection committed";
  EXPECT_EQ(Poll(/*changed_here=*/true), Logins{});
  NewDigest(*other_, "bobby");
  EXPECT_EQ(Poll(), Logins{"bobby"});
}

// The application as the program wires it, with its portal: a change of Admin's password by
// another connection ends Admin's token and portal session at the next poll; one through the
// server's own connection leaves the portal session as the users page's rule has it.
class PasswordWatchTest : public AppTest {
 protected:
  PasswordWatchTest() : web_(PortalSessionFactory()), driver_(web_) {
    Open(app_);
    password_ =
        text::Trim(files::ReadFile(DataFolder() / "initial_admin_password.txt").value_or(""));
    BatonHolder hold;
    ConnectPortal(app_, web_);
  }
  ~PasswordWatchTest() override {
    BatonHolder hold;
    // The portal's hooks are the process's; none may reach this test's application later.
    admin::SetInvalidateTokens({});
    portal::SetPortalSettings(portal::PortalSettings());
  }

  // A token from logging in as Admin through the client API.
  std::string Token() { return Token("Admin", password_); }
  std::string Token(const std::string& user, const std::string& pass) {
    http::Response answer =
        Handle(app_, ApiRequest({{"action", "login"}, {"user", user}, {"pass", pass}}));
    const size_t at = answer.body.find("\"token\":\"");
    return at == std::string::npos ? "" : answer.body.substr(at + 9, 64);
  }
  // An account made as the users page adds one: through the server's own connection, which
  // changes no data version another connection sees, and leaving the tokens as they are.
  void AddOnUsersPage(const std::string& login, bool admin) {
    BatonHolder hold;
    ASSERT_TRUE(CreateUser(ServerContext::Global(), *app_.db(), login, "dave-pass", admin));
  }
  bool TokenWorks(const std::string& token) {
    http::Response answer =
        Handle(app_, ApiRequest({{"action", "library_list"}, {"token", token}}));
    return answer.body.find("\"list\"") != std::string::npos;
  }
  // A portal page logged in as Admin.
  ui::TestDriver::Browser PortalPage() { return PortalPage("Admin", password_); }
  ui::TestDriver::Browser PortalPage(const std::string& login, const std::string& password) {
    ui::TestDriver::Browser b = driver_.Open();
    b.Type("LoginContainer1.Login", login);
    b.Type("LoginContainer1.Passwort", password);
    b.Press("LoginContainer1.LoginButton");
    EXPECT_EQ(b.page() ? b.page()->title : "", "Tolvane Server User Administration");
    return b;
  }
  void Poll() {
    BatonHolder hold;
    watch_.PollNow();
  }

  App app_;
  ui::WebApp web_;
  ui::TestDriver driver_;
  std::string password_;  // the first administrator's
  // Polls by itself only while the database is not open; the test polls.
  PasswordWatch watch_{app_, web_, std::chrono::hours(1)};
};

TEST_F(PasswordWatchTest, AChangeFromOutsideEndsTheAccountsTokenAndPortalSession) {
  Poll();
  const std::string token = Token();
  ASSERT_TRUE(TokenWorks(token));
  ui::TestDriver::Browser page = PortalPage();

  sqlite::Database other(DataFolder() / "tolvaneserver.sqlite");
  other.SetBusyTimeout(kOtherProgramsWaitMs);
  ASSERT_TRUE(other.Connect());
  ASSERT_TRUE(other.ExecuteSQL("UPDATE Users SET PasswordHash = 'NEW' WHERE Login = 'Admin'"));
  Poll();
  EXPECT_FALSE(TokenWorks(token));
  EXPECT_EQ(page.session(), nullptr);
  EXPECT_EQ(CountLogLines("The password of the account Admin was changed outside the server; "
                          "ended its 1 client tokens and 1 portal sessions"),
            1);
}

// A client that logs in with the new password before the watch notices the change keeps its
// token; the one made with the old password ends.
TEST_F(PasswordWatchTest, AChangeFromOutsideEndsOnlyTheTokensMadeBeforeIt) {
  Poll();
  const std::string old_token = Token();
  sqlite::Database other(DataFolder() / "tolvaneserver.sqlite");
  other.SetBusyTimeout(kOtherProgramsWaitMs);
  ASSERT_TRUE(other.Connect());
  const std::string seed = NewHashSeed();
  ASSERT_TRUE(other.ExecuteSQL("UPDATE Users SET HashSeed = '" + seed + "', PasswordHash = '" +
                               HashPassword("the-new-one", seed) + "' WHERE Login = 'Admin'"));
  password_ = "the-new-one";
  const std::string new_token = Token();
  ASSERT_EQ(new_token.size(), 64u);
  Poll();
  EXPECT_FALSE(TokenWorks(old_token));
  EXPECT_TRUE(TokenWorks(new_token)) << "the token of the new password was ended";
  EXPECT_EQ(CountLogLines("The password of the account Admin was changed outside the server; "
                          "ended its 1 client tokens and 0 portal sessions"),
            1);
}

// The watch's own thread looks once a period: the first look after a change from outside ends
// the old credentials, not a later full poll.
TEST_F(PasswordWatchTest, TheFirstPeriodAfterAChangeEndsTheOldToken) {
  Poll();
  const std::string token = Token();
  watch_.StepForTesting();  // the thread's look notes the digests as they are
  watch_.StepForTesting();
  ASSERT_TRUE(TokenWorks(token));
  sqlite::Database other(DataFolder() / "tolvaneserver.sqlite");
  other.SetBusyTimeout(kOtherProgramsWaitMs);
  ASSERT_TRUE(other.Connect());
  ASSERT_TRUE(other.ExecuteSQL("UPDATE Users SET PasswordHash = 'NEW' WHERE Login = 'Admin'"));
  watch_.StepForTesting();
  EXPECT_FALSE(TokenWorks(token)) << "the change was left to a later period";
}

// An account disabled, deleted or stripped of the administrator right by another program loses
// its tokens and portal sessions as one whose password changed does.
TEST_F(PasswordWatchTest, AnAccountDisabledDeletedOrStrippedOutsideLosesItsCredentials) {
  struct Case {
    const char* sql;  // for Admin, undone after the case
    const char* undo;
    const char* line;
    bool logs_in;  // as what it is now
  } cases[] = {
      {"UPDATE Users SET Disabled = 1 WHERE Login = 'Admin'",
       "UPDATE Users SET Disabled = 0 WHERE Login = 'Admin'",
       "The account Admin was disabled outside the server; ended its 1 client tokens and 1 "
       "portal sessions",
       false},
      {"UPDATE Users SET Deleted = 1 WHERE Login = 'Admin'",
       "UPDATE Users SET Deleted = 0 WHERE Login = 'Admin'",
       "The account Admin was deleted outside the server; ended its 1 client tokens and 1 "
       "portal sessions",
       false},
      {"UPDATE Users SET Admin = 0 WHERE Login = 'Admin'",
       "UPDATE Users SET Admin = 1 WHERE Login = 'Admin'",
       "The account Admin lost the administrator right outside the server; ended its 1 client "
       "tokens and 1 portal sessions",
       true},
  };
  sqlite::Database other(DataFolder() / "tolvaneserver.sqlite");
  other.SetBusyTimeout(kOtherProgramsWaitMs);
  ASSERT_TRUE(other.Connect());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Poll();
    const std::string token = Token();
    ASSERT_TRUE(TokenWorks(token));
    ui::TestDriver::Browser page = PortalPage();
    ASSERT_TRUE(other.ExecuteSQL(c.sql));
    Poll();
    EXPECT_FALSE(TokenWorks(token));
    EXPECT_EQ(page.session(), nullptr);
    EXPECT_EQ(CountLogLines(c.line), 1);
    EXPECT_EQ(!Token().empty(), c.logs_in);
    ASSERT_TRUE(other.ExecuteSQL(c.undo));
    Poll();
  }
}

TEST_F(PasswordWatchTest, AChangeThroughTheServersConnectionKeepsThePortalSession) {
  Poll();
  ui::TestDriver::Browser page = PortalPage();
  {
    BatonHolder hold;
    ASSERT_TRUE(
        app_.db()->ExecuteSQL("UPDATE Users SET PasswordHash = 'NEW' WHERE Login = 'Admin'"));
    app_.invalidateTokens();  // as the users page does after a save
  }
  Poll();
  EXPECT_NE(page.session(), nullptr);
  // Nor is that change taken for one from outside later.
  sqlite::Database other(DataFolder() / "tolvaneserver.sqlite");
  other.SetBusyTimeout(kOtherProgramsWaitMs);
  ASSERT_TRUE(other.Connect());
  ASSERT_TRUE(other.ExecuteSQL("UPDATE Users SET Email = 'x' WHERE Login = 'Admin'"));
  Poll();
  EXPECT_NE(page.session(), nullptr);
}

// An account added on the users page, logged in, and then changed by another program: its token
// and portal session end at the next poll whichever way it was changed, though the account came
// through the server's own connection, unseen by another's data version.
TEST_F(PasswordWatchTest, AnAccountAddedOnTheUsersPageLosesItsCredentialsWhenChangedOutside) {
  struct Case {
    const char* sql;  // for the account, on another connection
    const char* line;
  } cases[] = {
      {"UPDATE Users SET Disabled = 1 WHERE Login = '%'", "The account % was disabled"},
      {"UPDATE Users SET Deleted = 1 WHERE Login = '%'", "The account % was deleted"},
      {"DELETE FROM Users WHERE Login = '%'", "The account % was deleted"},
      {"UPDATE Users SET HashSeed = 'S', PasswordHash = 'NEW' WHERE Login = '%'",
       "The password of the account % was changed"},
  };
  sqlite::Database other(DataFolder() / "tolvaneserver.sqlite");
  other.SetBusyTimeout(kOtherProgramsWaitMs);
  ASSERT_TRUE(other.Connect());
  Poll();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::string login = "Dave" + std::to_string(++n);
    const auto with_login = [&](std::string text) {
      return text.replace(text.find('%'), 1, login);
    };
    AddOnUsersPage(login, true);
    Poll();
    const std::string token = Token(login, "dave-pass");
    ASSERT_TRUE(TokenWorks(token));
    ui::TestDriver::Browser page = PortalPage(login, "dave-pass");
    ASSERT_TRUE(other.ExecuteSQL(with_login(c.sql))) << other.ErrorMessage();
    Poll();
    EXPECT_FALSE(TokenWorks(token)) << "the token outlived the change";
    EXPECT_EQ(page.session(), nullptr) << "the portal session outlived the change";
    EXPECT_EQ(CountLogLines(with_login(c.line) +
                            " outside the server; ended its 1 client tokens and 1 portal sessions"),
              1);
  }
}

// A token and a portal session belong to the account's row: renamed outside and then disabled,
// in one statement or in two with a poll between, the account loses both, and the log names it
// as it is called now.
TEST_F(PasswordWatchTest, AnAccountRenamedOutsideLosesItsCredentialsWhenDisabled) {
  struct Case {
    std::vector<const char*> steps;  // polled after each
    const char* login;               // as the log names it
  } cases[] = {
      {{"UPDATE Users SET Login = 'Hank (left)', Disabled = 1 WHERE Login = 'Hank'"},
       "Hank (left)"},
      {{"UPDATE Users SET Login = 'Hank (left)' WHERE Login = 'Hank'",
        "UPDATE Users SET Disabled = 1 WHERE Login = 'Hank (left)'"},
       "Hank (left)"},
      // The name passes to another account, which is then disabled: Hank keeps his token.
      {{"UPDATE Users SET Login = 'Hank (left)' WHERE Login = 'Hank'",
        "UPDATE Users SET Login = 'Hank' WHERE Login = 'Ivy'",
        "UPDATE Users SET Disabled = 1 WHERE Login = 'Hank'"},
       nullptr},
  };
  sqlite::Database other(DataFolder() / "tolvaneserver.sqlite");
  other.SetBusyTimeout(kOtherProgramsWaitMs);
  ASSERT_TRUE(other.Connect());
  Poll();
  int disabled_lines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps.back());
    ASSERT_TRUE(
        other.ExecuteSQL("DELETE FROM Users WHERE Login IN ('Hank', 'Hank (left)', 'Ivy')"));
    AddOnUsersPage("Hank", true);
    AddOnUsersPage("Ivy", false);
    Poll();
    const std::string token = Token("Hank", "dave-pass");
    ASSERT_TRUE(TokenWorks(token));
    ui::TestDriver::Browser page = PortalPage("Hank", "dave-pass");
    for (const char* step : c.steps) {
      ASSERT_TRUE(other.ExecuteSQL(step)) << other.ErrorMessage();
      Poll();
    }
    EXPECT_EQ(TokenWorks(token), c.login == nullptr);
    EXPECT_EQ(page.session() != nullptr, c.login == nullptr);
    if (c.login) {
      EXPECT_EQ(CountLogLines(std::string("The account ") + c.login +
                              " was disabled outside the server; ended its 1 client tokens "
                              "and 1 portal sessions"),
                ++disabled_lines);
    }
  }
}

}  // namespace
}  // namespace tolvane
