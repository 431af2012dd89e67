#include "portal/admin/admin_rights.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/threads/baton.h"
#include "platform/ui/session.h"
#include "portal/admin/menu_test_support.h"

namespace tolvane::admin {
namespace {

// Sessions open on the admin menu page, logged in as "alice" with the session flag set.
class AdminRightsTest : public AdminPagesTest {
 protected:
  void OpenPage() override { portal::RequireCurrentSession().AdminPage()->Show(); }

  // The check's answer inside `b`'s session, and the messages it opened.
  struct Answer {
    bool now;
    bool checked;
    size_t messages;
  };
  Answer Ask(ui::TestDriver::Browser& b) {
    size_t before = b.messages().size();
    ui::WebSession* session = b.session();
    Answer answer{};
    {
      BatonHolder baton;
      ui::SessionScope scope(session);
      answer.now = SessionIsAdministratorNow();
      answer.checked = CheckAdministratorRights();
    }
    answer.messages = b.messages().size() - before;
    return answer;
  }
};

TEST_F(AdminRightsTest, UsersDecidesNowNotTheSessionFlag) {
  // Each change is made to alice's row after her session logged in; the session's own flag
  // says administrator throughout.
  struct Case {
    const char* change;
    bool admin;
  } cases[] = {
      {"Admin = 1", true},    {"Admin = 0", false},       {"Disabled = 1", false},
      {"Deleted = 1", false}, {"Login = 'alice2'", true},  // renamed: still the session's account
  };
  const std::string alice = " WHERE RowID = (SELECT RowID FROM Users WHERE Login LIKE 'alice%')";
  for (const Case& c : cases) {
    Sql("UPDATE Users SET Login = 'alice', Admin = 1, Disabled = 0, Deleted = 0" + alice);
    auto b = driver_.Open();
    ASSERT_TRUE(Ask(b).now) << "before " << c.change;
    Sql(std::string("UPDATE Users SET ") + c.change + alice);
    Answer answer = Ask(b);
    EXPECT_EQ(answer.now, c.admin) << c.change;
    EXPECT_EQ(answer.checked, c.admin) << c.change;
    EXPECT_EQ(answer.messages, c.admin ? 0u : 1u) << c.change;
    EXPECT_TRUE(SessionOf(b).Admin) << c.change;
  }
}

TEST_F(AdminRightsTest, NoLoginOrNoAccountHasNoRights) {
  auto b = driver_.Open();
  PortalSession& session = SessionOf(b);
  auto log_in_as = [&](const char* login) {
    BatonHolder baton;
    session.Login = login;
  };
  log_in_as("nobody");  // another name than the account found first
  EXPECT_FALSE(Ask(b).now);
  log_in_as("");
  EXPECT_FALSE(Ask(b).now);
  log_in_as("alice");
  EXPECT_TRUE(Ask(b).now);
  // A logout forgets the account, so a new one of the same name is found afresh.
  Sql("UPDATE Users SET Deleted = 1, Login = 'old-alice' WHERE Login = 'alice'");
  Sql("INSERT INTO Users (Login, Admin, Deleted, Disabled) VALUES ('alice', 1, 0, 0)");
  EXPECT_FALSE(Ask(b).now);
  {
    BatonHolder baton;
    ui::SessionScope scope(&session);
    session.LogOut();
    session.Login = "alice";
  }
  EXPECT_TRUE(Ask(b).now);
}

}  // namespace
}  // namespace tolvane::admin
