/*
 * Tests the portal's login page through the fixture's TestDriver. Each test opens a browser
 * session on a fresh server database, drives the login form with Type, Enter and Press, and then
 * checks four things: the page's controls, the open message dialogs, the Session fields and
 * cookies, and the rows of Users and LogMessages. Tests that need a broken setup first change the
 * database with plain SQL or clear the global database. The throttle test relies on the fixture
 * resetting the process-wide throttle before each test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "portal/session/login_container.h"
#include "portal/session/login_page.h"
#include "portal/session/portal_fixture_test.h"

namespace tolvane::portal {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// AddAccounts must run after PortalTest::SetUp, because it writes through db_, which that SetUp
// opens and registers.
class LoginTest : public PortalTest {
 protected:
  void SetUp() override {
    PortalTest::SetUp();
    AddAccounts();
  }
};

TEST_F(LoginTest, ANewSessionShowsTheLoginPage) {
  auto b = driver_.Open();
  Session& s = SessionOf(b);
  auto* page = dynamic_cast<LoginPage*>(b.page());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page, s.LoginPage());
  EXPECT_EQ(page->title, "Tolvane Server Login");
  EXPECT_EQ(page->Label2->text, "Version: 2024.09.20 is currently running.");
  EXPECT_EQ(page->Label1->text, "Welcome to Tolvane Pro Server");
  EXPECT_EQ(page->LoginNavigation1->Label1->text, "Please login to begin");
  EXPECT_EQ(page->Label3->text,
            "Only adminstrators can log into the web portal.\nThis web portal is used to "
            "administrate users who can connect from Tolvane Pro Desktop or Tolvane Pro Mobile.");
  EXPECT_EQ(page->Button1->style.font_size, 12);
  EXPECT_EQ(page->Label4->style.font_size, 10);
  EXPECT_EQ(page->style.background_color, ui::Color::Rgb(0xFFFFFF));
  EXPECT_EQ(page->LoginNavigation1->style.background_color, ui::Color::Rgb(0x000000));
  ASSERT_NE(page->ImageViewer1->image, nullptr);
  EXPECT_EQ(page->ImageViewer1->image->mime_type(), "image/png");
  // A fresh session has no login and no administrator flag, but it already has a start date and
  // the global database.
  EXPECT_EQ(s.Login, "");
  EXPECT_FALSE(s.Admin);
  EXPECT_TRUE(s.StartDate().has_value());
  EXPECT_EQ(s.db, db_);
  EXPECT_EQ(s.disconnect_message, "You have been disconnected from Tolvane Server.");
  EXPECT_EQ(s.user_timeout, 0);
  EXPECT_FALSE(page->LoginContainer1->LoginButton->enabled);
  // The focus goes to the login field when the form is shown.
  EXPECT_THAT(
      b.ops().ToText(JsonNumberStyle::kG20),
      HasSubstr("{\"op\":\"focus\",\"id\":\"" + page->LoginContainer1->Login->id() + "\"}"));
  // Only opening the page writes nothing to the log.
  EXPECT_THAT(LogRows(), IsEmpty());
}

// The enabling rule: both trimmed texts need at least 4 code points.
TEST_F(LoginTest, TheLoginButtonNeedsFourCharactersInEachField) {
  struct Case {
    std::string login, password;
    bool enabled;
  } cases[] = {
      {"abc", "12345", false},
      {"  abcd  ", "1234", true},
      {"abcd", "    ", false},
      {"abcd", "123", false},
      {"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", "1234", true},  // four letters, eight bytes
      {"\xC2\xA0"
       "abc\xE3\x80\x80",
       "1234", false},  // no-break and ideographic spaces
  };
  // One browser serves every case, so each case types over the previous case's text and must leave
  // the form usable for the next one.
  auto b = driver_.Open();
  auto* form = dynamic_cast<LoginPage*>(b.page())->LoginContainer1;
  for (const auto& c : cases) {
    b.Type("LoginContainer1.Login", c.login);
    b.Type("LoginContainer1.Passwort", c.password);
    EXPECT_EQ(form->LoginButton->enabled, c.enabled) << c.login << "/" << c.password;
    // Enter in the password field acts only when the button is enabled, so its result must match
    // the expected state.
    EXPECT_EQ(b.Enter("LoginContainer1.Passwort"), c.enabled);
    // An enabled case has just submitted the form; pressing the message's action clears the dialog
    // before the next case.
    if (c.enabled) b.PressMessage("action");
  }
}

// Each refusal and its message; none logs the session in or sets a cookie.
TEST_F(LoginTest, RefusedLoginsShowTheirMessage) {
  // The cases cover a wrong password, an unknown name, a deleted account and a disabled account.
  // The last two show that lookup neither trims "alice " nor matches "carol" to the account
  // "Carol". All of them get the same message.
  struct Case {
    const char* login;
    const char* password;
    std::vector<std::string> message;  // ShowMessage dialogs
  } cases[] = {
      {"alice", "wrong", {"Invalid login or password!"}},
      {"nobody", "whatever", {"Invalid login or password!"}},
      {"gone1", "password", {"Invalid login or password!"}},
      {"offline", "password", {"Invalid login or password!"}},
      {"alice ", "wonderland", {"Invalid login or password!"}},
      {"carol", "password", {"Invalid login or password!"}},
  };
  for (const auto& c : cases) {
    // Each case gets a new browser, so no dialog or session state carries over between cases.
    auto b = driver_.Open();
    LogIn(b, c.login, c.password);
    EXPECT_EQ(Messages(b), c.message) << c.login;
    EXPECT_EQ(SessionOf(b).Login, "") << c.login;
    EXPECT_FALSE(SessionOf(b).Admin) << c.login;
    EXPECT_EQ(b.cookies().count("Login"), 0u) << c.login;
    // A refusal uses the dialog with an OK action and a visible cancel button; compare the plain
    // box of the non-administrator test.
    EXPECT_EQ(b.messages().front()->action_caption, "OK");
    EXPECT_TRUE(b.messages().front()->cancel_visible);
  }
  // Refused logins that are not throttled write no log rows.
  EXPECT_THAT(LogRows(), IsEmpty());
}

// Throttled logins say why and for how long, the right password included, and log it; a wrong
// password's message would send the owner hunting for a typing error. Each case uses addresses
// and names of its own, since the throttle is the process's.
TEST_F(LoginTest, AThrottledLoginSaysSoAndWhenToTryAgain) {
  struct Case {
    const char* name;       // an administrator, password "guessed1"
    bool from_one_address;  // else the name is guessed from many
    const char* address;    // of the refused login with the right password
    const char* message_prefix;
  } cases[] = {
      {"guessed-here", true, "198.51.100.1", "Too many failed logins from this address; "},
      {"guessed-everywhere", false, "198.51.100.99",
       "Too many failed logins for this login name; "},
  };
  for (const Case& c : cases) {
    AddUser(c.name, "guessed1", true);
    // Ten failures are each still answered as a wrong password, and they are enough for the
    // eleventh attempt to be throttled.
    for (int i = 0; i < 10; ++i) {
      ui::TestDriver::OpenOptions options;
      options.remote_address =
          c.from_one_address ? c.address : "198.51.100." + std::to_string(10 + i);
      auto b = driver_.Open(options);
      // From one address, other names each time: only the address reaches its limit.
      LogIn(b, c.from_one_address ? "someone" + std::to_string(i) : c.name, "wrong-guess");
      EXPECT_EQ(Messages(b), std::vector<std::string>{"Invalid login or password!"}) << i;
    }
    ui::TestDriver::OpenOptions options;
    options.remote_address = c.address;
    // This login uses the right password, so only the throttle can refuse it.
    auto b = driver_.Open(options);
    LogIn(b, c.name, "guessed1");
    ASSERT_EQ(Messages(b).size(), 1u) << c.name;
    EXPECT_THAT(Messages(b)[0],
                testing::MatchesRegex(std::string(c.message_prefix) + "try again in (60|59) s\\."))
        << c.name;
    EXPECT_EQ(SessionOf(b).Login, "") << c.name;
    // The refusal is logged with the name, the address and the same reason that the message shows.
    EXPECT_THAT(LogRows(), Contains(AllOf(HasSubstr(std::string("Portal login of \"") + c.name +
                                                    "\" from " + c.address + " refused: "),
                                          HasSubstr(c.message_prefix))));
  }
}

TEST_F(LoginTest, AnAccountWithoutAdministratorRightsIsRefused) {
  auto b = driver_.Open();
  // The password is correct, but the account lacks the administrator flag.
  LogIn(b, "bobby", "builder1");
  ASSERT_EQ(b.messages().size(), 1u);
  EXPECT_EQ(b.messages()[0]->message, "Only administrators can log into the web portal");
  EXPECT_FALSE(b.messages()[0]->cancel_visible);  // the plain message box
  EXPECT_EQ(SessionOf(b).Login, "");
  EXPECT_TRUE(b.cookies().empty());
  // A refused non-administrator gets no login secret; IFNULL turns a NULL secret into "" so the
  // match works either way.
  EXPECT_THAT(Column("SELECT IFNULL(LoginSecret, '') FROM Users WHERE Login = 'bobby'"),
              ElementsAre(""));
}

TEST_F(LoginTest, AnAdministratorLogsInAndReachesTheUsersPage) {
  auto b = driver_.Open();
  LogIn(b, "alice", "wonderland");
  Session& s = SessionOf(b);
  EXPECT_THAT(Messages(b), IsEmpty());
  EXPECT_EQ(s.Login, "alice");
  EXPECT_TRUE(s.Admin);
  EXPECT_EQ(b.page(), s.UsersPage());
  // The cookie remembers the login name; it is the same value that prefills the form in
  // TheRememberedLoginNameFillsTheForm.
  EXPECT_EQ(b.cookies().at("Login"), "alice");
  EXPECT_THAT(b.set_cookie_lines(),
              Contains(AllOf(HasSubstr("Login=alice; Path=/; Expires="), HasSubstr("; HttpOnly"),
                             HasSubstr("; SameSite=Lax"))));
  EXPECT_THAT(LogRows(), ElementsAre("Login of alice from 192.0.2.10"));
  // A new secret on each login, stored as a 128-digit digest.
  auto first = Column("SELECT LoginSecret FROM Users WHERE Login = 'alice'");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].size(), 128u);
  // A second browser logs the same account in again, and the stored secret must change.
  auto again = driver_.Open();
  LogIn(again, "alice", "wonderland");
  EXPECT_NE(Column("SELECT LoginSecret FROM Users WHERE Login = 'alice'"), first);
}

TEST_F(LoginTest, LoginCookiesAreSecureOverHttps) {
  ui::TestDriver::OpenOptions https;
  https.secure = true;
  // Only the secure option adds the Secure attribute; the plain tests' cookie lines are checked
  // without it.
  auto b = driver_.Open(https);
  LogIn(b, "alice", "wonderland");
  EXPECT_THAT(b.set_cookie_lines(), Contains(HasSubstr("; Secure")));
}

TEST_F(LoginTest, AStoredHashInLowerCaseStillMatches) {
  // After lowering the stored hash, the login still succeeds, so the comparison ignores letter
  // case.
  Sql("UPDATE Users SET PasswordHash = lower(PasswordHash) WHERE Login = 'alice'");
  auto b = driver_.Open();
  LogIn(b, "alice", "wonderland");
  EXPECT_EQ(SessionOf(b).Login, "alice");
}

TEST_F(LoginTest, AFailedSecretUpdateStillLogsIn) {
  // The trigger aborts every update of LoginSecret, so storing the new secret fails while the
  // password check has already passed.
  Sql("CREATE TRIGGER no_secret BEFORE UPDATE OF LoginSecret ON Users "
      "BEGIN SELECT RAISE(ABORT, 'secret refused'); END");
  auto b = driver_.Open();
  LogIn(b, "alice", "wonderland");
  EXPECT_EQ(SessionOf(b).Login, "alice");
  EXPECT_EQ(b.cookies().count("Login"), 1u);
  // The failed update is logged before the login line, and the login itself goes ahead.
  EXPECT_THAT(LogRows(),
              ElementsAre(HasSubstr("secret refused"), "Login of alice from 192.0.2.10"));
}

TEST_F(LoginTest, WithoutADatabaseTheLoginSaysSo) {
  {
    BatonHolder baton;
    ServerContext::Global().SetDatabase(nullptr);
  }
  auto b = driver_.Open();
  // The session takes its database when it opens, so it starts with null here.
  EXPECT_EQ(SessionOf(b).db, nullptr);
  LogIn(b, "alice", "wonderland");
  EXPECT_THAT(Messages(b), ElementsAre("No open database."));
}

TEST_F(LoginTest, AFailingQueryIsLoggedAndReported) {
  // Renaming the table makes the login query fail; the user sees a general message, and SQLite's
  // own error text goes to the log.
  Sql("ALTER TABLE Users RENAME TO UsersMoved");
  auto b = driver_.Open();
  LogIn(b, "alice", "wonderland");
  EXPECT_THAT(Messages(b), ElementsAre("Database error. Please try again later."));
  EXPECT_THAT(LogRows(), ElementsAre(HasSubstr("no such table")));
}

TEST_F(LoginTest, TheRememberedLoginNameFillsTheForm) {
  ui::TestDriver::OpenOptions o;
  // The cookie value is not trimmed: the spaces and the UTF-8 letter reach the field unchanged.
  o.cookies["Login"] = " Alice M\xC3\xBCller ";
  auto b = driver_.Open(o);
  auto* form = dynamic_cast<LoginPage*>(b.page())->LoginContainer1;
  EXPECT_EQ(form->Login->text, " Alice M\xC3\xBCller ");
  // The password field is empty, so the button stays disabled whatever the name is.
  EXPECT_FALSE(form->LoginButton->enabled);
}

TEST_F(LoginTest, ThePasswordResetLinkFillsTheFormWithinFiveMinutes) {
  // Stores the token "token-<login>" and a reset time seconds_ago before now; for example, 240
  // puts alice's reset four minutes back.
  auto reset_at = [&](const std::string& login, int seconds_ago) {
    BatonHolder baton;
    auto update = db_->Prepare(
        "UPDATE Users SET PasswordResetToken = ?, PasswordResetTime = ? WHERE Login = ?");
    BindText(*update, 0, "token-" + login);
    BindDate(*update, 1, DateTime::FromUnix(DateTime::Now().ToUnix() - seconds_ago));
    BindText(*update, 2, login);
    ASSERT_TRUE(update->Execute());
  };
  reset_at("alice", 4 * 60);
  // Carol's reset is six minutes old, past the five-minute window. The disabled account "offline"
  // is reset only one minute ago and must still not fill the form.
  reset_at("Carol", 6 * 60);
  reset_at("offline", 60);
  struct Case {
    std::string url;
    std::string login_field;
    std::vector<std::string> messages;
  } cases[] = {
      {"/?PW=token-alice", "alice", {"Please enter new password and click save."}},
      {"/?PW=token-Carol", "", {}},
      {"/?PW=token-offline", "", {}},
      {"/?PW=", "", {}},
  };
  for (const auto& c : cases) {
    ui::TestDriver::OpenOptions o;
    o.url = c.url;
    auto b = driver_.Open(o);
    auto* form = dynamic_cast<LoginPage*>(b.page())->LoginContainer1;
    EXPECT_EQ(form->Login->text, c.login_field) << c.url;
    EXPECT_EQ(form->ResetLogin, c.login_field) << c.url;
    // A filled reset login turns the button into "Save" for the new password.
    EXPECT_EQ(form->LoginButton->caption, c.login_field.empty() ? "Login" : "Save") << c.url;
    EXPECT_EQ(Messages(b), c.messages) << c.url;
  }
}

TEST_F(LoginTest, APasswordResetLinkWithoutADatabaseStaysOnTheLoginPage) {
  {
    BatonHolder baton;
    ServerContext::Global().SetDatabase(nullptr);
  }
  ui::TestDriver::OpenOptions o;
  o.url = "/?PW=anything";
  auto b = driver_.Open(o);
  // Without a database the reset link cannot be checked, so the page stays on login and shows the
  // no-database message.
  EXPECT_NE(dynamic_cast<LoginPage*>(b.page()), nullptr);
  EXPECT_THAT(Messages(b), ElementsAre("No open database."));
}

TEST_F(LoginTest, TheDownloadButtonSendsTheBrowserAway) {
  auto b = driver_.Open();
  // Button1 is the download button. It queues a goto operation to the configured download address,
  // and window false means no new window.
  EXPECT_TRUE(b.Press("Button1"));
  EXPECT_THAT(b.ops().ToText(JsonNumberStyle::kG20),
              HasSubstr("{\"op\":\"goto\",\"url\":\"https://download.test/tolvane-pro-download/\","
                        "\"window\":false}"));
}

}  // namespace
}  // namespace tolvane::portal
