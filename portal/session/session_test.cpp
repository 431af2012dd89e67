/*
 * Tests the portal session through the fixture's test driver: automatic login by cookie digest,
 * logout, the navigation bar's buttons and layout, the session's single page per class, script
 * error and exception reporting, the shared pictures and the free session functions. SessionTest
 * adds the fixture's accounts and helpers that store a remembered-login digest, open a browser
 * with an AutoLogin cookie and find a page's navigation bar. Calls made outside a browser event
 * take a BatonHolder and a SessionScope first, because the accessors require the baton and a
 * current session.
 */
#include "portal/session/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/errors/errors.h"
#include "portal/session/home_page.h"
#include "portal/session/login_page.h"
#include "portal/session/navigation.h"
#include "portal/session/portal_fixture_test.h"

namespace tolvane::portal {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class SessionTest : public PortalTest {
 protected:
  void SetUp() override {
    PortalTest::SetUp();
    AddAccounts();
  }
  // Gives `login` the remembered-login secret `secret` (stored as its digest).
  void Remember(const std::string& login, const std::string& secret) {
    // Stores the same digest that Start compares against, so the cookie must carry the plain
    // secret.
    Sql("UPDATE Users SET LoginSecret = '" + HashPassword(secret, "") + "' WHERE Login = '" +
        login + "'");
  }
  ui::TestDriver::Browser OpenWithAutoLogin(const std::string& secret) {
    ui::TestDriver::OpenOptions o;
    o.cookies["AutoLogin"] = secret;
    return driver_.Open(o);
  }
  Navigation* BarOf(ui::WebPage* page) {
    return dynamic_cast<Navigation*>(page->Find("Navigation1"));
  }
};

// Each case opens a new browser. Only matching cookies log in and write a log row, so the log
// holds exactly the two successful automatic logins in case order.
TEST_F(SessionTest, TheAutoLoginCookieLogsInByItsStoredDigest) {
  Remember("alice", "S3CRET-a");
  Remember("bobby", "S3CRET-b");
  Remember("gone1", "S3CRET-g");
  Remember("offline", "S3CRET-o");
  struct Case {
    std::string cookie;
    std::string login;
    bool admin;
  } cases[] = {
      {"S3CRET-a", "alice", true},
      {"S3CRET-b", "bobby", false},  // the secret of a non-administrator logs in too
      {"s3cret-a", "", false},       // letter case counts
      {"S3CRET-g", "", false},
      {"S3CRET-o", "", false},
      {"", "", false},
      {HashPassword("S3CRET-a", ""), "", false},  // the stored digest itself is no key
  };
  for (const auto& c : cases) {
    auto b = OpenWithAutoLogin(c.cookie);
    Session& s = SessionOf(b);
    EXPECT_EQ(s.Login, c.login) << c.cookie;
    EXPECT_EQ(s.Admin, c.admin) << c.cookie;
    EXPECT_EQ(b.page(), s.LoginPage()) << "every session opens on the login page";
  }
  EXPECT_THAT(LogRows(), ElementsAre("Autologin of alice from 192.0.2.10",
                                     "Autologin of bobby from 192.0.2.10"));
}

TEST_F(SessionTest, AutoLoginQueryErrorsAreLoggedAndTheLoginPageStillShows) {
  // Renaming the table makes the automatic login query fail, which drives Start's error branch;
  // the session stays logged out and the log keeps the database's own message.
  Sql("ALTER TABLE Users RENAME TO UsersMoved");
  auto b = OpenWithAutoLogin("anything");
  EXPECT_EQ(SessionOf(b).Login, "");
  EXPECT_NE(dynamic_cast<LoginPage*>(b.page()), nullptr);
  EXPECT_THAT(LogRows(), ElementsAre(HasSubstr("no such table")));
}

TEST_F(SessionTest, LogoutForgetsTheLoginAndClosesEveryPage) {
  auto b = driver_.Open();
  LogIn(b, "alice", "wonderland");
  Session& s = SessionOf(b);
  ui::WebPage* users = s.UsersPage();
  ASSERT_EQ(b.page(), users);
  // The id is kept instead of the pointer because the logout closes this page.
  const std::string users_id = users->id();              // the page itself goes with the logout
  ASSERT_TRUE(b.Press("Navigation1.UserAdminButton2"));  // Status
  ui::WebPage* status = b.page();
  ASSERT_EQ(status, s.InfoPage());

  EXPECT_TRUE(b.Press("Navigation1.Button2"));  // Logout
  EXPECT_EQ(s.Login, "");
  EXPECT_FALSE(s.Admin);
  EXPECT_THAT(b.set_cookie_lines(), Contains(HasSubstr("AutoLogin=; Path=/; Max-Age=0")));
  // After logout one page is left, a login page that is not the session's implicit one.
  ASSERT_EQ(s.PageCount(), 1);
  auto* fresh = dynamic_cast<LoginPage*>(b.page());
  ASSERT_NE(fresh, nullptr);
  EXPECT_FALSE(fresh->is_implicit_instance);
  BatonHolder baton;
  ui::SessionScope scope(&s);
  // The implicit accessor therefore makes a second login page, and the users page comes back as a
  // new page with a new id.
  EXPECT_NE(s.LoginPage(), fresh);  // the accessor makes its own beside it
  EXPECT_NE(s.UsersPage()->id(), users_id);
  // The remembered login name is kept and fills the new form.
  EXPECT_EQ(fresh->LoginContainer1->Login->text, "alice");
}

TEST_F(SessionTest, TheNavigationBarShowsPageButtonsToAdministratorsOnly) {
  // One user logs in by cookie without administrator rights and the other by form as an
  // administrator. The three page buttons follow the Admin flag, while Logout shows for both.
  Remember("bobby", "S3CRET-b");
  auto user = OpenWithAutoLogin("S3CRET-b");
  auto admin = driver_.Open();
  LogIn(admin, "alice", "wonderland");
  struct Case {
    ui::TestDriver::Browser* browser;
    bool shown;
  } cases[] = {{&user, false}, {&admin, true}};
  for (const auto& c : cases) {
    Session& s = SessionOf(*c.browser);
    ui::WebPage* page;
    {
      // The page is fetched under the baton and a session scope, and it is inspected after both
      // end.
      BatonHolder baton;
      ui::SessionScope scope(&s);
      page = s.UsersPage();
    }
    Navigation* bar = BarOf(page);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->UserAdminButton->visible, c.shown);
    EXPECT_EQ(bar->UserAdminButton1->visible, c.shown);
    EXPECT_EQ(bar->UserAdminButton2->visible, c.shown);
    EXPECT_TRUE(bar->Button2->visible);
    EXPECT_EQ(bar->Button2->style.font_size, 12);
    EXPECT_EQ(bar->style.background_color, ui::Color::Rgb(0x000000));
  }
}

// A press on an invisible button is refused and leaves the browser on the same page.
TEST_F(SessionTest, HiddenPageButtonsTakeNoPresses) {
  Remember("bobby", "S3CRET-b");
  auto b = OpenWithAutoLogin("S3CRET-b");
  Session& s = SessionOf(b);
  ui::WebPage* users;
  {
    BatonHolder baton;
    ui::SessionScope scope(&s);
    s.GoHome();
    users = s.UsersPage();
  }
  // An empty send brings the browser up to date with the page that GoHome showed.
  ASSERT_TRUE(b.Send({}));
  ASSERT_EQ(b.page(), users);
  EXPECT_FALSE(b.Press("Navigation1.UserAdminButton1"));  // Logs
  EXPECT_EQ(b.page(), users);
}

// Coming back to Logs gives the same page object, the session's one LogPage.
TEST_F(SessionTest, PageButtonsShowTheSessionsOneInstance) {
  auto b = driver_.Open();
  LogIn(b, "alice", "wonderland");
  Session& s = SessionOf(b);
  ASSERT_TRUE(b.Press("Navigation1.UserAdminButton1"));  // Logs
  ui::WebPage* log = b.page();
  EXPECT_EQ(log, s.LogPage());
  ASSERT_TRUE(b.Press("Navigation1.UserAdminButton"));  // Users
  EXPECT_EQ(b.page(), s.UsersPage());
  ASSERT_TRUE(b.Press("Navigation1.UserAdminButton1"));
  EXPECT_EQ(b.page(), log);
  EXPECT_EQ(b.page()->name, "LogPage");
}

TEST_F(SessionTest, NavigationBarsFollowTheirPagesWidth) {
  // A bar given 554 and 1008 pixels keeps "Logout" 20 pixels from its right edge.
  auto b = driver_.Open();
  ui::WebSession* session = b.session();
  BatonHolder baton;
  ui::SessionScope scope(session);
  // Both widths give the same right offset and width for Logout and the same left offset for
  // Users.
  for (int width : {554, 1008}) {
    auto bar = Navigation::Create("Navigation1");
    bar->width = width;
    ui::CssMap css;
    bar->Button2->WriteCss(css);
    EXPECT_EQ(css.at("right"), "20px");
    EXPECT_EQ(css.at("width"), "80px");
    css.clear();
    bar->UserAdminButton->WriteCss(css);
    EXPECT_EQ(css.at("left"), "89px");
  }
}

// Visiting Status and logging out never creates a home page. The first home() call makes it, and
// the second returns the same one.
TEST_F(SessionTest, TheHomePageIsMadeOnRequestOnly) {
  auto b = driver_.Open();
  LogIn(b, "alice", "wonderland");
  Session& s = SessionOf(b);
  b.Press("Navigation1.UserAdminButton2");
  b.Press("Navigation1.Button2");
  for (int64_t i = 0; i < s.PageCount(); ++i) EXPECT_EQ(dynamic_cast<home*>(s.PageAt(i)), nullptr);
  BatonHolder baton;
  ui::SessionScope scope(&s);
  home* page = s.home();
  EXPECT_EQ(s.home(), page);
  EXPECT_EQ(page->title, "Tolvane Server - HOME");
  EXPECT_FALSE(page->enabled);
  EXPECT_EQ(page->Navigation1->width, 802);
  EXPECT_TRUE(page->Navigation1->lock_right);
}

// The long stack is stored at the length CutText gives for 4096, and the empty stack is stored at
// 0. Login is empty because no one has logged in, and Browser and Platform hold the
// unknown-browser text.
TEST_F(SessionTest, ScriptErrorsBecomeRowsAndLogLines) {
  auto b = driver_.Open();
  std::string long_stack(20000, 's');
  EXPECT_TRUE(b.ReportScriptError("TypeError", "x is undefined", long_stack));
  EXPECT_TRUE(b.ReportScriptError("Error", "second", ""));
  EXPECT_THAT(Column("SELECT ErrorMessage || '|' || ErrorName || '|' || Login || '|' || IP || '|' "
                     "|| CurrentPage || '|' || Browser || '|' || Platform || '|' || "
                     "length(ErrorStack) FROM JavaScriptErrors"),
              // The stack is cut, visibly, to what a row keeps.
              ElementsAre("x is undefined|TypeError||192.0.2.10|LoginPage|?|?|" +
                              std::to_string(text::CutText(long_stack, 4096).size()),
                          "second|Error||192.0.2.10|LoginPage|?|?|0"));
  EXPECT_THAT(LogRows(), ElementsAre("JavaScriptError", "JavaScriptError"));
}

// Of 50 reports, only the app's max_script_errors are accepted, and each accepted report stores
// exactly one row.
TEST_F(SessionTest, ScriptErrorsPerSessionAreCapped) {
  auto b = driver_.Open();
  int accepted = 0;
  for (int i = 0; i < 50; ++i) accepted += b.ReportScriptError("Error", "again", "") ? 1 : 0;
  EXPECT_EQ(accepted, app_.options().max_script_errors);
  EXPECT_THAT(Column("SELECT COUNT(*) FROM JavaScriptErrors"),
              ElementsAre(std::to_string(app_.options().max_script_errors)));
}

// The handler's exception reaches the fixture's handled_ record once and stores one Exceptions row
// with the session's login, address and page, and the next press still works.
TEST_F(SessionTest, AnExceptionInAHandlerIsLoggedOnceWithTheSessionAndHandled) {
  auto b = driver_.Open();
  LogIn(b, "alice", "wonderland");
  Session& s = SessionOf(b);
  auto* page = s.UsersPage();
  auto* thrower = page->Add<ui::WebButton>("Thrower");
  thrower->pressed = [](ui::WebButton&) { throw OutOfBoundsError("index 7"); };
  EXPECT_TRUE(b.Press("Thrower"));
  ASSERT_EQ(handled_.size(), 1u);
  EXPECT_THAT(Column("SELECT ExceptionType || '|' || ErrorMessage || '|' || Login || '|' || IP "
                     "|| '|' || CurrentPage FROM Exceptions"),
              ElementsAre("OutOfBoundsException|index 7|alice|192.0.2.10|UsersPage"));
  EXPECT_TRUE(b.Press("Navigation1.Button2"));  // the session carries on
}

// The login pages of two browsers share one logo image, which is also served over HTTP as a PNG.
TEST_F(SessionTest, PicturesAreMadeOncePerProcess) {
  auto first = driver_.Open();
  auto second = driver_.Open();
  auto logo = [](const ui::TestDriver::Browser& b) {
    return dynamic_cast<LoginPage*>(b.page())->LoginNavigation1->ImageViewer1->image;
  };
  ASSERT_NE(logo(first), nullptr);
  EXPECT_EQ(logo(first), logo(second));
  EXPECT_EQ(logo(first)->width(), 70);
  http::Response served = driver_.Get(logo(first)->Url());
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.Header("Content-Type"), "image/png");
}

TEST_F(SessionTest, AMissingPictureLeavesItsViewerEmptyUntilTheFileAppears) {
  // With the resources pointed at an empty temporary folder, both pictures are null. Once one file
  // is copied in, its getter returns a picture and then that same picture again, while the other
  // stays null.
  files::TempFolder resources("portal_resources");
  SetResourcesFolderForTesting(resources.path());
  BatonHolder baton;
  EXPECT_EQ(IconDeviceWhite15x(), nullptr);
  EXPECT_EQ(IconBlackRound(), nullptr);
  std::filesystem::copy_file(RepositoryResources() / "icon_device_white_15x.png",
                             resources / "icon_device_white_15x.png");
  auto device = IconDeviceWhite15x();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(IconDeviceWhite15x(), device);
  EXPECT_EQ(device->mime_type(), "image/png");
  EXPECT_EQ(IconBlackRound(), nullptr);
}

// Without a browser session, CurrentSession and DefaultPage return null, while CurrentInfoPage and
// making a navigation bar raise NilObjectError.
TEST_F(SessionTest, CurrentSessionIsNoneOutsideBrowserSessions) {
  BatonHolder baton;
  EXPECT_EQ(CurrentSession(), nullptr);
  EXPECT_EQ(DefaultPage(), nullptr);
  EXPECT_THROW(CurrentInfoPage(), NilObjectError);
  EXPECT_THROW(Navigation::Create("Navigation1"), NilObjectError);
}

}  // namespace
}  // namespace tolvane::portal
