/*
 * Tests the admin menu page at two levels: the pure formatters SessionLineText and
 * AdminVersionText with the table of localisable texts, and the page itself inside portal sessions
 * from AdminPagesTest. Those sessions sign in as "alice" and call OpenPage while opening; here
 * OpenPage shows the session's AdminPage, so each opened browser starts on the menu. The tests
 * check the captions and session line after opening, where each button leads, and that an account
 * without administrator rights is refused on every button and never gets a session line.
 */
#include "portal/admin/menu_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/threads/baton.h"
#include "portal/admin/log_page.h"
#include "portal/admin/menu_test_support.h"

namespace tolvane::admin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class MenuPageTest : public AdminPagesTest {
 protected:
  // The version is set before any session opens because the page writes Label14 while it is being
  // built, and the test expects "2024.09.20 (203)" there.
  MenuPageTest() { SetMenuVersion({2024, 9, 20, 203}); }
  void OpenPage() override { portal::RequireCurrentSession().AdminPage()->Show(); }

  // Takes the session's first page, the one OpenPage made, and throws NilObjectError rather than
  // returning a reference through a null pointer when it is not an AdminPage.
  static AdminPage& MenuOf(const ui::TestDriver::Browser& b) {
    auto* page = dynamic_cast<AdminPage*>(b.session()->PageAt(0));
    if (!page) throw NilObjectError("The session holds no admin menu page");
    return *page;
  }
};

TEST(AdminTexts, SessionLineAndVersion) {
  // Expected texts from the patterns "###,###,##0" and "0000", "00", "00", "########0".
  struct LineCase {
    int64_t count;
    std::string host;
    bool secure;
    std::string line;
  };
  const std::vector<LineCase> lines = {
      {0, "portal.test", false, "0 sessions running on http://portal.test"},
      {1, "192.0.2.7:8080", false, "1 session running on http://192.0.2.7:8080"},
      {2, "", false, "2 sessions running on http://"},
      {999, "h", false, "999 sessions running on http://h"},
      {1000, "h", false, "1,000 sessions running on http://h"},
      {1234, "h", false, "1,234 sessions running on http://h"},
      {1234567, "h", false, "1,234,567 sessions running on http://h"},
      {1, "portal.test", true, "1 session running on https://portal.test"},
      {3, "192.0.2.7:8443", true, "3 sessions running on https://192.0.2.7:8443"},
      {2, "", true, "2 sessions running on https://"},
  };
  // The count and the secure flag are streamed on failure to tell the cases apart.
  for (const auto& c : lines)
    EXPECT_EQ(SessionLineText(c.count, c.host, c.secure), c.line) << c.count << c.secure;

  struct VersionCase {
    AppVersion version;
    std::string text;
  };
  // The second case shows zero padding (year 24 becomes "0024", day 5 becomes "05"); the third
  // shows the widths are minimums: 12345 and 100 are not cut, and 1234567890 gets no thousands
  // separators.
  const std::vector<VersionCase> versions = {
      {{2024, 9, 20, 203}, "Tolvane Quill Server version: 2024.09.20 (203)"},
      {{24, 9, 5, 0}, "Tolvane Quill Server version: 0024.09.05 (0)"},
      {{12345, 10, 100, 1234567890}, "Tolvane Quill Server version: 12345.10.100 (1234567890)"},
  };
  for (const auto& c : versions) EXPECT_EQ(AdminVersionText(c.version), c.text);
}

TEST(AdminTexts, EveryLocalisableTextIsItsEnglishDefaultInAnyLanguage) {
  std::set<std::string_view> keys;
  for (const LocalText& t : AdminPage::kLocalTexts) {
    EXPECT_TRUE(t.key.starts_with("AdminPage.klocal")) << t.key;
    // insert().second is false for a key already seen, so this fails on any duplicate key.
    EXPECT_TRUE(keys.insert(t.key).second) << t.key;
    // The empty, a short and a regional language name all give the English default.
    for (const char* language : {"", "de", "fr-CA"}) EXPECT_EQ(t(language), t.english);
  }
}

TEST_F(MenuPageTest, ShowsItsTextsAndRefreshesTheSessionLine) {
  auto b = driver_.Open();
  AdminPage& menu = MenuOf(b);
  EXPECT_EQ(menu.title, "Admin");
  EXPECT_EQ(menu.UsersButton->caption, "User Administration");
  EXPECT_EQ(menu.UsersButton1->caption, "Library Management");
  EXPECT_EQ(menu.LogButton->caption, "Logs");
  EXPECT_EQ(menu.InfosButton->caption, "System Information");
  // Written while the page was built, so the browser never received "Untitled".
  EXPECT_EQ(menu.Label14->text, "Tolvane Quill Server version: 2024.09.20 (203)");
  EXPECT_EQ(b.document().find("Untitled"), std::string::npos);
  EXPECT_EQ(menu.InfoLabel->text, "1 session running on http://portal.test");

  // The second session raises the count on the first page only after a tick of UpdateTimer
  // rewrites its InfoLabel.
  auto second = driver_.Open();
  ASSERT_TRUE(b.Tick("UpdateTimer"));
  EXPECT_EQ(menu.InfoLabel->text, "2 sessions running on http://portal.test");

  auto secure = driver_.Open({.secure = true});
  EXPECT_EQ(MenuOf(secure).InfoLabel->text, "3 sessions running on https://portal.test");
}

TEST_F(MenuPageTest, ButtonsLeadToThePagesTheyName) {
  // Each button from a fresh menu page, and the page the session shows afterwards.
  struct Case {
    const char* button;
    const char* page;
  };
  // Both user buttons lead to the same UsersPage.
  for (const Case& c : {Case{"UsersButton", "UsersPage"}, Case{"UsersButton1", "UsersPage"},
                        Case{"LogButton", "LogPage"}, Case{"InfosButton", "InfoPage"}}) {
    auto b = driver_.Open();
    ASSERT_TRUE(b.Press(c.button)) << c.button;
    ASSERT_NE(b.page(), nullptr);
    EXPECT_EQ(b.page()->name, c.page) << c.button;
    // For the log page the class is checked too, not only the page name.
    if (std::string(c.page) == "LogPage") EXPECT_NE(dynamic_cast<LogPage*>(b.page()), nullptr);
  }
}

TEST_F(MenuPageTest, WithoutAdministratorRightsNothingMoves) {
  SetAdministrator(false);
  auto b = driver_.Open();
  AdminPage& menu = MenuOf(b);
  // Without rights the session line keeps its placeholder "..." both at opening and after a tick.
  EXPECT_EQ(menu.InfoLabel->text, "...");
  for (const char* button : {"UsersButton", "UsersButton1", "LogButton", "InfosButton"}) {
    ASSERT_TRUE(b.Press(button));
    EXPECT_EQ(b.page(), &menu) << button;
    // Exactly one message per press; pressing the message's "action" button is what lets the next
    // press again show exactly one.
    ASSERT_EQ(b.messages().size(), 1u) << button;
    EXPECT_EQ(b.messages()[0]->message, kNoRightsMessage) << button;
    ASSERT_TRUE(b.PressMessage("action"));
  }
  ASSERT_TRUE(b.Tick("UpdateTimer"));
  EXPECT_EQ(menu.InfoLabel->text, "...");
  // A refusal is a message, not an exception: nothing reached the session's unhandled-exception
  // handler.
  EXPECT_THAT(SessionOf(b).errors, IsEmpty());
}

}  // namespace
}  // namespace tolvane::admin
