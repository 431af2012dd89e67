// The warning of the navigation bar while an account can log in with the built-in password of
// earlier versions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "foundation/well_known_password.h"
#include "platform/ui/control.h"
#include "portal/session/navigation.h"
#include "portal/session/portal_fixture_test.h"

namespace tolvane::portal {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

class PasswordWarningTest : public PortalTest {
 protected:
  void SetUp() override {
    PortalTest::SetUp();
    WellKnownPasswordAccounts::Global().ResetForTesting();
    AddAccounts();
    AddUser("veteran", "Kelpy", true);
    AddUser("watcher", "Kelpy", false);
  }
  void TearDown() override {
    WellKnownPasswordAccounts::Global().ResetForTesting();
    PortalTest::TearDown();
  }

  // The warning of the current page's bar; "" while it is hidden.
  static std::string Warning(const ui::TestDriver::Browser& b) {
    auto* label = b.Get<ui::WebLabel>("Navigation1.PasswordWarning");
    return label && label->visible ? label->text : "";
  }
  int WarningLines() {
    int n = 0;
    for (const std::string& row : LogRows()) n += row.find("built-in password") != row.npos;
    return n;
  }
};

TEST_F(PasswordWarningTest, ALoginWithItIsLoggedAndEveryPageWarnsEveryAdministrator) {
  auto veteran = driver_.Open();
  LogIn(veteran, "veteran", "Kelpy");
  EXPECT_EQ(veteran.page()->title, "Tolvane Server User Administration");
  EXPECT_THAT(Warning(veteran), HasSubstr("The account veteran has the built-in password"));
  EXPECT_THAT(Warning(veteran), HasSubstr("Users page"));
  EXPECT_THAT(LogRows(), Contains("Login of veteran from 192.0.2.10 (portal) with the built-in "
                                  "password of earlier versions; change it on the portal's "
                                  "Users page"));

  // An administrator with a password of their own sees it on each page, and logs no such line.
  auto alice = driver_.Open();
  LogIn(alice, "alice", "wonderland");
  EXPECT_THAT(Warning(alice), HasSubstr("veteran"));
  for (const char* button : {"Navigation1.UserAdminButton1", "Navigation1.UserAdminButton2",
                             "Navigation1.UserAdminButton"}) {
    ASSERT_TRUE(alice.Press(button)) << button;
    EXPECT_THAT(Warning(alice), HasSubstr("veteran")) << alice.page()->title;
  }
  EXPECT_EQ(WarningLines(), 1);

  // Once the password is another (by any means), the next page shown has no warning.
  Sql("UPDATE Users SET PasswordHash = 'ANOTHER' WHERE Login = 'veteran'");
  ASSERT_TRUE(alice.Press("Navigation1.UserAdminButton1"));
  EXPECT_EQ(Warning(alice), "");
}

// An account without the administrator right cannot use the portal, but its password is the
// same danger to the client API's data.
TEST_F(PasswordWarningTest, AnyAccountsLoginWithItCounts) {
  auto watcher = driver_.Open();
  LogIn(watcher, "watcher", "Kelpy");
  EXPECT_EQ(WarningLines(), 1);
  auto carol = driver_.Open();
  LogIn(carol, "Carol", "password");
  EXPECT_THAT(Warning(carol), HasSubstr("The account watcher has"));
}

}  // namespace
}  // namespace tolvane::portal
