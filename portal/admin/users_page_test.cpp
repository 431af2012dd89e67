#include "portal/admin/users_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/password.h"
#include "foundation/server_database.h"
#include "foundation/server_log.h"
#include "foundation/well_known_password.h"
#include "platform/files/files.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"
#include "platform/ui/session.h"
#include "platform/ui/test_driver.h"
#include "portal/session/admin_pages.h"
#include "portal/session/portal_fixture_test.h"
#include "portal/session/session.h"

namespace tolvane::admin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The portal as the server wires it, with this page registered as its users page; browsers log
// in through the login form and land on the page.
class UsersPageTest : public portal::PortalTest {
 protected:
  void SetUp() override {
    PortalTest::SetUp();
    portal::RegisterAdminPage<UsersPage>(portal::AdminPageKind::kUsers);
    {
      BatonHolder hold;  // set at start-up, under the baton
      SetInvalidateTokens([this] { ++token_resets_; });
    }
    admin_ = IdOf(std::string(kInitialAdminLogin));
    ASSERT_NE(admin_, -1) << "no first administrator; log.txt says why:\n"
                          << files::ReadFile(temp_.path() / "log.txt").value_or("");
  }
  void TearDown() override {
    {
      BatonHolder hold;
      SetInvalidateTokens({});
    }
    PortalTest::TearDown();
  }

  // A browser logged in as `login` with `password` (the first administrator unless told).
  ui::TestDriver::Browser Open(const std::string& login, const std::string& password) {
    auto b = driver_.Open();
    LogIn(b, login, password);
    // What the page said and the log hold tell a refused login from one that failed.
    EXPECT_NE(dynamic_cast<UsersPage*>(b.page()), nullptr)
        << login << " not logged in; messages " << testing::PrintToString(Messages(b)) << ", log "
        << testing::PrintToString(LogRows());
    Sql("DELETE FROM LogMessages");  // the login's line
    return b;
  }
  // The first administrator, with the password from the file made for it.
  ui::TestDriver::Browser Open() { return Open(std::string(kInitialAdminLogin), FirstPassword()); }
  static std::string FirstPassword() {
    return text::Trim(files::ReadFile(InitialPasswordFile(ServerContext::Global())).value_or(""));
  }
  static UsersPage& PageOf(const ui::TestDriver::Browser& b) {
    return *dynamic_cast<UsersPage*>(b.page());
  }

  // --- The database.
  int64_t AddAccount(const std::string& login, const std::string& password, bool admin,
                     bool disabled = false, bool deleted = false) {
    AddUser(login, password, admin, deleted, disabled);
    return IdOf(login);
  }
  int64_t IdOf(const std::string& login) {
    BatonHolder baton;
    auto statement = db_->Prepare("SELECT RowID FROM Users WHERE Login = ?");
    statement->BindText(0, login);
    auto rows = statement->Select();
    return rows && !rows->AfterLastRow() ? rows->ColumnInteger(0) : -1;
  }
  std::string Field(int64_t id, const std::string& column) {
    auto values = Column("SELECT " + column + " FROM Users WHERE RowID = " + std::to_string(id));
    return values.empty() ? "(none)" : values.front();
  }
  // "Login|Admin|Disabled|Deleted" of one row.
  std::string Account(int64_t id) {
    return Field(id, "Login || '|' || Admin || '|' || Disabled || '|' || Deleted");
  }
  void Change(int64_t id, const std::string& assignments) {
    Sql("UPDATE Users SET " + assignments + " WHERE RowID = " + std::to_string(id));
  }
  int64_t UserCount() { return std::stoll(Column("SELECT COUNT(*) FROM Users").front()); }

  // --- The browser.
  // "login|flags" of each listed row.
  static std::vector<std::string> Listed(const ui::TestDriver::Browser& b) {
    std::vector<std::string> out;
    const ui::WebListBox& list = *PageOf(b).List;
    for (int64_t i = 0; i < list.RowCount(); ++i)
      out.push_back(list.CellTextAt(i, 0) + "|" + list.CellTextAt(i, 1));
    return out;
  }
  static int64_t RowOf(const ui::TestDriver::Browser& b, const std::string& login) {
    const ui::WebListBox& list = *PageOf(b).List;
    for (int64_t i = 0; i < list.RowCount(); ++i)
      if (list.CellTextAt(i, 0) == login) return i;
    return -1;
  }
  static bool SelectLogin(ui::TestDriver::Browser& b, const std::string& login) {
    return b.Select("List", {RowOf(b, login)});
  }
  // The texts of the open message dialogs, which are then closed.
  static std::vector<std::string> TakeMessages(ui::TestDriver::Browser& b) {
    std::vector<std::string> out = Messages(b);
    while (!b.messages().empty() && b.PressMessage("action")) {
    }
    return out;
  }
  // Fills the add dialog and confirms it.
  static void AddThroughDialog(ui::TestDriver::Browser& b, const std::string& login,
                               const std::string& password, bool admin, bool disabled) {
    ASSERT_TRUE(b.Press("AddButton"));
    ASSERT_TRUE(b.Type("AddUserDialog1.Login", login));
    ASSERT_TRUE(b.Type("AddUserDialog1.Passwort", password));
    ASSERT_TRUE(b.Check("AddUserDialog1.CheckAdmin", admin));
    ASSERT_TRUE(b.Check("AddUserDialog1.CheckDisabled", disabled));
    ASSERT_TRUE(b.Press("AddUserDialog1.AddButton"));
  }
  // Opens the edit dialog on `login`.
  static void OpenEdit(ui::TestDriver::Browser& b, const std::string& login) {
    ASSERT_TRUE(SelectLogin(b, login));
    ASSERT_TRUE(b.Press("EditButton"));
    ASSERT_TRUE(PageOf(b).EditUserDialog1->is_open());
  }

  int64_t admin_ = -1;
  int token_resets_ = 0;
};

// --- The page and its list

TEST_F(UsersPageTest, BuiltWithItsControlsInTheirStartState) {
  auto b = Open();
  UsersPage& page = PageOf(b);
  EXPECT_EQ(page.name, "UsersPage");
  EXPECT_EQ(page.title, "Tolvane Server User Administration");
  EXPECT_EQ(b.page(), &page);
  EXPECT_TRUE(page.AddButton->enabled);
  EXPECT_TRUE(page.UpdateButton->enabled);
  EXPECT_FALSE(page.EditButton->enabled);
  EXPECT_FALSE(page.DeleteButton->enabled);
  EXPECT_EQ(page.UpdateButton->caption, "Update");
  EXPECT_EQ(page.List->HeaderAt(0), "User Name");
  EXPECT_EQ(page.List->HeaderAt(1), "");
  EXPECT_EQ(page.List->no_rows_message, "No users");
  // The opening handlers size the list and the four buttons, and nothing else.
  for (ui::WebControl* c : std::vector<ui::WebControl*>{page.List, page.AddButton, page.EditButton,
                                                        page.DeleteButton, page.UpdateButton})
    EXPECT_EQ(c->style.font_size, 12) << c->name;
  EXPECT_FALSE(page.AddUserDialog1->style.font_size.has_value());
  ASSERT_NE(page.Navigation1, nullptr);
  EXPECT_EQ(page.Navigation1->name, "Navigation1");
  EXPECT_FALSE(page.Navigation1->style.font_size.has_value());
  EXPECT_EQ(page.AddUserDialog1->AddButton->caption, "Add");
}

TEST_F(UsersPageTest, ListsAccountsNotDeletedWithTheirFlagsAndRowIds) {
  int64_t user = AddAccount("plainuser", "pass", false);
  AddAccount("gone-user", "pass", true, false, /*deleted=*/true);
  int64_t off = AddAccount("off-admin", "pass", true, /*disabled=*/true);
  AddAccount("off-user", "pass", false, /*disabled=*/true);
  auto b = Open();
  // In the order the table returns them; flags from Admin and Disabled.
  EXPECT_THAT(Listed(b), ElementsAre("Admin|Admin, Enabled", "plainuser|User, Enabled",
                                     "off-admin|Admin, Disabled", "off-user|User, Disabled"));
  EXPECT_EQ(PageOf(b).List->RowTagAt(1), std::to_string(user));
  EXPECT_EQ(PageOf(b).List->RowTagAt(2), std::to_string(off));

  // Update empties the list before filling it, and clears the selection.
  ASSERT_TRUE(SelectLogin(b, "plainuser"));
  ASSERT_TRUE(b.Press("UpdateButton"));
  ASSERT_TRUE(b.Press("UpdateButton"));
  EXPECT_EQ(Listed(b).size(), 4u);
  EXPECT_EQ(PageOf(b).List->SelectedRowIndex(), -1);
}

TEST_F(UsersPageTest, FailingListQueryIsLoggedAloneAndShowsNothing) {
  auto b = Open();
  Sql("ALTER TABLE Users RENAME TO Users2");
  ASSERT_TRUE(b.Press("UpdateButton"));
  EXPECT_THAT(Listed(b), IsEmpty());
  EXPECT_THAT(b.messages(), IsEmpty());
  EXPECT_THAT(LogRows(), ElementsAre("no such table: Users"));
  EXPECT_THAT(handled_, IsEmpty());
}

TEST_F(UsersPageTest, WithoutDatabaseTheListIsEmptiedAndTheSessionGetsTheError) {
  auto b = Open();
  SessionOf(b).db = nullptr;
  ASSERT_TRUE(b.Press("UpdateButton"));
  EXPECT_THAT(Listed(b), IsEmpty());
  EXPECT_EQ(handled_.size(), 1u);
}

TEST_F(UsersPageTest, ASessionWhoseAccountLostItsRightsListsNobody) {
  int64_t other = AddAccount("other-admin", "pass", true);
  // Each case: how the session's account changes, seen at the next reload.
  const std::pair<const char*, std::string> cases[] = {
      {"demoted", "Admin = 0"}, {"disabled", "Disabled = 1"}, {"deleted", "Deleted = 1"}};
  for (const auto& [what, change] : cases) {
    auto b = Open("other-admin", "pass");
    ASSERT_EQ(Listed(b).size(), 2u) << what;
    Change(other, change);
    ASSERT_TRUE(b.Press("UpdateButton"));
    EXPECT_THAT(Listed(b), IsEmpty()) << what;
    Change(other, "Admin = 1, Disabled = 0, Deleted = 0");
  }
}

TEST_F(UsersPageTest, SelectionEnablesEditAndDeleteExceptDeleteOnTheOwnAccount) {
  AddAccount("ADMIN", "pass", false);   // another account; its login differs only in case
  AddAccount("Admin ", "pass", false);  // and one with a trailing blank
  auto b = Open();
  UsersPage& page = PageOf(b);
  // Each case: the row selected and whether Edit and Delete are then enabled.
  struct Case {
    std::string login;
    bool edit, remove;
  };
  const Case cases[] = {{"Admin", true, false}, {"ADMIN", true, true}, {"Admin ", true, true}};
  for (const Case& c : cases) {
    ASSERT_TRUE(SelectLogin(b, c.login)) << c.login;
    EXPECT_EQ(page.EditButton->enabled, c.edit) << c.login;
    EXPECT_EQ(page.DeleteButton->enabled, c.remove) << c.login;
  }
  ASSERT_TRUE(b.Select("List", {}));
  EXPECT_FALSE(page.EditButton->enabled);
  EXPECT_FALSE(page.DeleteButton->enabled);

  // The own account is recognised by its row after a rename.
  Change(admin_, "Login = 'Renamed-admin'");
  ASSERT_TRUE(b.Press("UpdateButton"));
  ASSERT_TRUE(SelectLogin(b, "Renamed-admin"));
  EXPECT_TRUE(page.EditButton->enabled);
  EXPECT_FALSE(page.DeleteButton->enabled);
}

// --- The dialog on the page

TEST_F(UsersPageTest, DialogEnablesItsConfirmButtonByTheRuleAndRecordsHowItClosed) {
  auto b = Open();
  AddUserDialog& dialog = *PageOf(b).AddUserDialog1;
  ASSERT_TRUE(b.Press("AddButton"));
  ASSERT_TRUE(dialog.is_open());
  EXPECT_FALSE(dialog.AddButton->enabled);
  ASSERT_TRUE(b.Type("AddUserDialog1.Login", "abc"));
  ASSERT_TRUE(b.Type("AddUserDialog1.Passwort", "pass"));
  EXPECT_FALSE(dialog.AddButton->enabled);
  ASSERT_TRUE(b.Type("AddUserDialog1.Login", "abcd"));  // what the login page takes
  EXPECT_TRUE(dialog.AddButton->enabled);
  // Enter presses nothing; Escape closes without confirming.
  b.Enter("AddUserDialog1.Login");
  EXPECT_TRUE(dialog.is_open());
  EXPECT_FALSE(dialog.ok);
  ASSERT_TRUE(b.Escape());
  EXPECT_FALSE(dialog.is_open());
  EXPECT_FALSE(dialog.ok);
  EXPECT_EQ(UserCount(), 1);
  // The next showing keeps the login, but not the password, which the closing dropped.
  ASSERT_TRUE(b.Press("AddButton"));
  EXPECT_EQ(dialog.Login->text, "abcd");
  EXPECT_EQ(dialog.Passwort->text, "");
  EXPECT_FALSE(dialog.AddButton->enabled);
  ASSERT_TRUE(b.Press("AddUserDialog1.CancelButton"));
  EXPECT_FALSE(dialog.ok);
  EXPECT_EQ(UserCount(), 1);
}

// --- Adding

TEST_F(UsersPageTest, AddingInsertsTheLoginAndTheHashOfThePassword) {
  auto b = Open();
  AddThroughDialog(b, "new-admin", "secret", /*admin=*/true, /*disabled=*/false);
  int64_t id = IdOf("new-admin");
  ASSERT_GT(id, 0);
  EXPECT_EQ(Account(id), "new-admin|1|0|0");
  std::string seed = Field(id, "HashSeed");
  EXPECT_EQ(seed.size(), 32u);
  EXPECT_EQ(Field(id, "PasswordHash"), HashPassword("secret", seed));
  EXPECT_EQ(Field(id, "LoginSecret"), "");
  EXPECT_EQ(Field(id, "LoginSecret IS NULL"), "1");
  EXPECT_THAT(Listed(b), ElementsAre("Admin|Admin, Enabled", "new-admin|Admin, Enabled"));
  EXPECT_EQ(token_resets_, 0);
  EXPECT_THAT(b.messages(), IsEmpty());
  EXPECT_THAT(LogRows(), IsEmpty());
  // The dialog comes back empty.
  AddUserDialog& dialog = *PageOf(b).AddUserDialog1;
  EXPECT_EQ(dialog.Login->text, "");
  EXPECT_EQ(dialog.Passwort->text, "");
  EXPECT_FALSE(dialog.CheckAdmin->value);
  EXPECT_FALSE(dialog.CheckDisabled->value);

  // A login differing only in letter case is another account; flags are taken as ticked.
  AddThroughDialog(b, "NEW-ADMIN", "pass", false, true);
  EXPECT_EQ(Account(IdOf("NEW-ADMIN")), "NEW-ADMIN|0|1|0");
}

// A deleted account keeps its login, so its login is as taken as a listed one's.
TEST_F(UsersPageTest, AddingATakenLoginShowsWhyAndAddsNothing) {
  AddAccount("deleted-one", "pass", false, false, /*deleted=*/true);
  auto b = Open();
  for (const std::string login : {"Admin", "deleted-one"}) {
    AddThroughDialog(b, login, "pass", false, true);
    EXPECT_THAT(TakeMessages(b), ElementsAre(std::string(kLoginTakenMessage))) << login;
    // The dialog stays open with what was typed, for the administrator to change the login.
    const AddUserDialog& dialog = *PageOf(b).AddUserDialog1;
    EXPECT_TRUE(dialog.is_open());
    EXPECT_EQ(dialog.Login->text, login);
    EXPECT_EQ(dialog.Passwort->text, "pass");
    EXPECT_TRUE(dialog.CheckDisabled->value);
    EXPECT_TRUE(dialog.AddButton->enabled);
    // Cancelled, the password goes with the dialog.
    ASSERT_TRUE(b.Press("AddUserDialog1.CancelButton"));
    EXPECT_EQ(dialog.Passwort->text, "");
  }
  EXPECT_EQ(UserCount(), 2);
  EXPECT_THAT(Listed(b), ElementsAre("Admin|Admin, Enabled"));
  EXPECT_THAT(LogRows(), IsEmpty());
  EXPECT_EQ(token_resets_, 0);
}

TEST_F(UsersPageTest, AddingChecksTheEntriesAgain) {
  auto b = Open();
  // A forged press while the rule keeps the button disabled.
  ASSERT_TRUE(b.Press("AddButton"));
  ASSERT_TRUE(b.Type("AddUserDialog1.Login", "abc"));
  ASSERT_TRUE(b.Type("AddUserDialog1.Passwort", "pass"));
  PageOf(b).AddUserDialog1->AddButton->enabled = true;
  ASSERT_TRUE(b.Press("AddUserDialog1.AddButton"));
  EXPECT_THAT(TakeMessages(b), ElementsAre(std::string(kEntriesRefusedMessage)));
  EXPECT_EQ(UserCount(), 1);
}

// Entries the clients could not log in with, or that could show as another login, are refused
// with the reason, when adding and when editing; nothing is written.
TEST_F(UsersPageTest, LoginsAndPasswordsTheClientsCouldNotUseAreRefusedWithTheReason) {
  int64_t id = AddAccount("someone", "old-pass", false);
  const std::string before = Account(id), hash = Field(id, "PasswordHash");
  struct Case {
    std::string login, password;
    std::string_view message;
  };
  const Case cases[] = {
      {" alice3 ", "pass", kLoginBlanksMessage},
      {"alice3\t", "pass", kLoginCharactersMessage},
      {"alice3\xC2\xA0", "pass", kLoginBlanksMessage},
      {"alice3", " pass", kPasswordBlanksMessage},
      {"alice3", "pass\xE3\x80\x80", kPasswordBlanksMessage},
      {"ali\xE2\x80\xAE"
       "ce3",
       "pass", kLoginCharactersMessage},
      {"alice\xE2\x81\xA6"
       "3",
       "pass", kLoginCharactersMessage},
      {std::string("alice\0"
                   "3",
                   7),
       "pass", kLoginCharactersMessage},
      {"alice\xC2\x9F"
       "3",
       "pass", kLoginCharactersMessage},
  };
  auto b = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(text::EscapeControlCharacters(c.login + "/" + c.password));
    AddThroughDialog(b, c.login, c.password, false, false);
    EXPECT_THAT(TakeMessages(b), ElementsAre(std::string(c.message)));
    EXPECT_EQ(UserCount(), 2);
    // The refused dialog stays open with what was typed.
    EXPECT_EQ(PageOf(b).AddUserDialog1->Login->text, c.login);
    ASSERT_TRUE(b.Press("AddUserDialog1.CancelButton"));
    OpenEdit(b, "someone");
    ASSERT_TRUE(b.Type("EditUserDialog1.Login", c.login));
    ASSERT_TRUE(b.Type("EditUserDialog1.Passwort", c.password));
    ASSERT_TRUE(b.Press("EditUserDialog1.AddButton"));
    EXPECT_THAT(TakeMessages(b), ElementsAre(std::string(c.message)));
    EXPECT_EQ(Account(id), before);
    EXPECT_EQ(PageOf(b).EditUserDialog1->Login->text, c.login);
    ASSERT_TRUE(b.Press("EditUserDialog1.CancelButton"));
  }
  // A blank password when editing is no new password of blanks.
  OpenEdit(b, "someone");
  ASSERT_TRUE(b.Type("EditUserDialog1.Passwort", "    "));
  ASSERT_TRUE(b.Press("EditUserDialog1.AddButton"));
  EXPECT_THAT(TakeMessages(b), ElementsAre(std::string(kPasswordBlanksMessage)));
  ASSERT_TRUE(b.Press("EditUserDialog1.CancelButton"));
  EXPECT_EQ(Field(id, "PasswordHash"), hash);
  EXPECT_EQ(token_resets_, 0);
}

// Rights lost in another session (demoted, disabled or deleted there) end at the next action,
// though the page and its dialogs were opened with them.
TEST_F(UsersPageTest, EveryActionChecksTheRightsWhenItRuns) {
  int64_t other = AddAccount("other-admin", "pass", true);
  int64_t target = AddAccount("target", "pass", false);
  using Step = std::function<void(ui::TestDriver::Browser&)>;
  // Each case: what the page shows before the rights go, and the action taken afterwards.
  struct Case {
    const char* what;
    std::string loss;
    Step before, action;
  };
  const Case cases[] = {
      {"add", "Admin = 0",
       [](auto& b) {
         ASSERT_TRUE(b.Press("AddButton"));
         ASSERT_TRUE(b.Type("AddUserDialog1.Login", "someone"));
         ASSERT_TRUE(b.Type("AddUserDialog1.Passwort", "pass"));
       },
       [](auto& b) { ASSERT_TRUE(b.Press("AddUserDialog1.AddButton")); }},
      {"delete", "Disabled = 1", [](auto& b) { ASSERT_TRUE(SelectLogin(b, "target")); },
       [](auto& b) { ASSERT_TRUE(b.Press("DeleteButton")); }},
      {"open the edit dialog", "Deleted = 1",
       [](auto& b) { ASSERT_TRUE(SelectLogin(b, "target")); },
       [](auto& b) { ASSERT_TRUE(b.Press("EditButton")); }},
      {"save an edit", "Deleted = 1",
       [](auto& b) {
         OpenEdit(b, "target");
         ASSERT_TRUE(b.Check("EditUserDialog1.CheckAdmin", true));
       },
       [](auto& b) { ASSERT_TRUE(b.Press("EditUserDialog1.AddButton")); }},
  };
  for (const Case& c : cases) {
    auto b = Open("other-admin", "pass");
    c.before(b);
    Change(other, c.loss);
    c.action(b);
    EXPECT_THAT(TakeMessages(b), ElementsAre(std::string(kNoRightsMessage))) << c.what;
    EXPECT_FALSE(PageOf(b).EditUserDialog1->is_open()) << c.what;
    EXPECT_EQ(Account(target), "target|0|0|0") << c.what;
    EXPECT_EQ(UserCount(), 3) << c.what;
    Change(other, "Admin = 1, Disabled = 0, Deleted = 0");
  }
  EXPECT_EQ(token_resets_, 0);
}

// --- Deleting

TEST_F(UsersPageTest, DeletingMarksTheRowDeletedAndDropsEveryToken) {
  int64_t victim = AddAccount("victim", "pass", true);
  std::string hash = Field(victim, "PasswordHash");
  auto b = Open();
  ASSERT_TRUE(SelectLogin(b, "victim"));
  ASSERT_TRUE(b.Press("DeleteButton"));
  EXPECT_EQ(Account(victim), "victim|1|0|1");
  EXPECT_EQ(Field(victim, "PasswordHash"), hash);
  EXPECT_THAT(Listed(b), ElementsAre("Admin|Admin, Enabled"));
  EXPECT_EQ(token_resets_, 1);
  EXPECT_THAT(b.messages(), IsEmpty());
  EXPECT_THAT(LogRows(), IsEmpty());
}

TEST_F(UsersPageTest, DeletingTheOwnAccountIsRefusedAlsoAfterARename) {
  auto b = Open();
  Change(admin_, "Login = 'Renamed-admin'");
  ASSERT_TRUE(b.Press("UpdateButton"));
  ASSERT_TRUE(SelectLogin(b, "Renamed-admin"));
  PageOf(b).DeleteButton->enabled = true;  // as a forged press would find it
  ASSERT_TRUE(b.Press("DeleteButton"));
  EXPECT_THAT(TakeMessages(b), ElementsAre(std::string(kOwnAccountMessage)));
  EXPECT_EQ(Account(admin_), "Renamed-admin|1|0|0");
  EXPECT_EQ(token_resets_, 0);
}

TEST_F(UsersPageTest, ARefusedDeletionIsLoggedAndStillDropsTheTokens) {
  int64_t target = AddAccount("target", "pass", false);
  auto b = Open();
  Sql("CREATE TRIGGER refuse BEFORE UPDATE ON Users BEGIN SELECT RAISE(ABORT, 'refused'); END");
  ASSERT_TRUE(SelectLogin(b, "target"));
  ASSERT_TRUE(b.Press("DeleteButton"));
  EXPECT_EQ(Account(target), "target|0|0|0");
  EXPECT_THAT(LogRows(), ElementsAre("Database Error: refused"));
  EXPECT_THAT(b.messages(), IsEmpty());
  EXPECT_EQ(token_resets_, 1);
  EXPECT_EQ(Listed(b).size(), 2u);
}

// --- Editing

TEST_F(UsersPageTest, EditDialogOpensOnTheSelectedAccount) {
  AddAccount("abcd", "pass", false, /*disabled=*/true);
  AddAccount("editable", "pass", true);
  auto b = Open();
  AddUserDialog& dialog = *PageOf(b).EditUserDialog1;
  // Without a selection neither Edit nor a double press opens it.
  EXPECT_FALSE(b.Press("EditButton"));
  ASSERT_TRUE(b.DoublePress("List", 0, 0));
  EXPECT_FALSE(dialog.is_open());

  ASSERT_TRUE(SelectLogin(b, "abcd"));
  ASSERT_TRUE(b.DoublePress("List", RowOf(b, "abcd"), 0));
  ASSERT_TRUE(dialog.is_open());
  EXPECT_TRUE(dialog.isEdit);
  EXPECT_EQ(dialog.AddButton->caption, "Save");
  EXPECT_EQ(dialog.Login->text, "abcd");
  EXPECT_EQ(dialog.Passwort->text, "");
  EXPECT_FALSE(dialog.CheckAdmin->value);
  EXPECT_TRUE(dialog.CheckDisabled->value);
  EXPECT_TRUE(dialog.AddButton->enabled);  // a login of 4, as the login page takes
  ASSERT_TRUE(b.Press("EditUserDialog1.CancelButton"));
  EXPECT_EQ(token_resets_, 0);

  OpenEdit(b, "editable");
  EXPECT_TRUE(dialog.CheckAdmin->value);
  EXPECT_TRUE(dialog.AddButton->enabled);

  // An account deleted since the list was loaded opens nothing.
  ASSERT_TRUE(b.Press("EditUserDialog1.CancelButton"));
  Sql("UPDATE Users SET Deleted = 1 WHERE Login = 'editable'");
  ASSERT_TRUE(b.Press("EditButton"));
  EXPECT_FALSE(dialog.is_open());
  EXPECT_THAT(b.messages(), IsEmpty());
}

TEST_F(UsersPageTest, SavingWithoutPasswordChangesLoginAndFlagsOnly) {
  int64_t id = AddAccount("someone", "old-pass", false);
  std::string seed = Field(id, "HashSeed"), hash = Field(id, "PasswordHash");
  auto b = Open();
  OpenEdit(b, "someone");
  ASSERT_TRUE(b.Type("EditUserDialog1.Login", "someone-else"));
  ASSERT_TRUE(b.Check("EditUserDialog1.CheckAdmin", true));
  ASSERT_TRUE(b.Check("EditUserDialog1.CheckDisabled", true));
  ASSERT_TRUE(b.Press("EditUserDialog1.AddButton"));
  EXPECT_EQ(Account(id), "someone-else|1|1|0");
  EXPECT_EQ(Field(id, "HashSeed"), seed);
  EXPECT_EQ(Field(id, "PasswordHash"), hash);
  EXPECT_EQ(token_resets_, 1);
  EXPECT_THAT(Listed(b), ElementsAre("Admin|Admin, Enabled", "someone-else|Admin, Disabled"));
  EXPECT_THAT(b.messages(), IsEmpty());
}

TEST_F(UsersPageTest, SavingWithPasswordHashesItWithTheStoredSeed) {
  // Each case: the stored Disabled flag, the ticked one, and the password typed. A disabled
  // account gets its new password with the rest of the edit.
  struct Case {
    const char* login;
    bool stored_disabled, ticked_disabled;
    std::string password;
  };
  const Case cases[] = {{"enabled-user", false, false, "new-pass"},
                        {"to-disable", false, true, "new-pass"},
                        {"disabled-user", true, true, "new-pass"},
                        {"re-enabled", true, false, "new-pass"}};
  auto b = Open();
  for (const Case& c : cases) {
    int64_t id = AddAccount(c.login, "old-pass", false, c.stored_disabled);
    std::string seed = Field(id, "HashSeed");
    ASSERT_TRUE(b.Press("UpdateButton"));
    OpenEdit(b, c.login);
    ASSERT_TRUE(b.Check("EditUserDialog1.CheckDisabled", c.ticked_disabled));
    ASSERT_TRUE(b.Type("EditUserDialog1.Passwort", c.password));
    ASSERT_TRUE(b.Press("EditUserDialog1.AddButton"));
    EXPECT_EQ(Field(id, "PasswordHash"), HashPassword(c.password, seed)) << c.login;
    EXPECT_EQ(Field(id, "HashSeed"), seed) << c.login;
    EXPECT_EQ(Field(id, "Disabled"), c.ticked_disabled ? "1" : "0") << c.login;
    // The typed password does not stay in the dialog.
    EXPECT_EQ(PageOf(b).EditUserDialog1->Passwort->text, "") << c.login;
  }
  EXPECT_EQ(token_resets_, 4);
}

// The bar's warning of the earlier versions' built-in password goes with the save that changes
// it, without waiting for the next page.
TEST_F(UsersPageTest, SavingANewPasswordEndsTheWarningOfTheBuiltInOne) {
  WellKnownPasswordAccounts::Global().ResetForTesting();
  AddAccount("veteran", "Kelpy", true);
  auto b = Open("veteran", "Kelpy");
  const ui::WebLabel& warning = *PageOf(b).Navigation1->PasswordWarning;
  EXPECT_TRUE(warning.visible);
  OpenEdit(b, "veteran");
  ASSERT_TRUE(b.Type("EditUserDialog1.Passwort", "a password of my own"));
  ASSERT_TRUE(b.Press("EditUserDialog1.AddButton"));
  EXPECT_FALSE(warning.visible);
  WellKnownPasswordAccounts::Global().ResetForTesting();
}

// Setting the earlier versions' built-in password, on a new account or an edited one, is saved
// and named at once: in a message and in the bar.
TEST_F(UsersPageTest, SettingTheBuiltInPasswordOfEarlierVersionsWarns) {
  WellKnownPasswordAccounts::Global().ResetForTesting();
  AddAccount("editable", "pass", false);
  auto b = Open();
  const ui::WebLabel& warning = *PageOf(b).Navigation1->PasswordWarning;
  EXPECT_FALSE(warning.visible);
  AddThroughDialog(b, "newcomer", "Kelpy", false, false);
  EXPECT_THAT(TakeMessages(b), ElementsAre(std::string(kWellKnownPasswordSetMessage)));
  EXPECT_GT(IdOf("newcomer"), 0);
  EXPECT_TRUE(warning.visible);
  OpenEdit(b, "editable");
  ASSERT_TRUE(b.Type("EditUserDialog1.Passwort", "Kelpy"));
  ASSERT_TRUE(b.Press("EditUserDialog1.AddButton"));
  EXPECT_THAT(TakeMessages(b), ElementsAre(std::string(kWellKnownPasswordSetMessage)));
  {
    BatonHolder hold;
    EXPECT_EQ(WellKnownPasswordAccounts::Global().Current(*ServerContext::Global().db()),
              (std::vector<std::string>{"editable", "newcomer"}));
  }
  WellKnownPasswordAccounts::Global().ResetForTesting();
}

TEST_F(UsersPageTest, ChangingTheFirstPasswordRemovesItsFile) {
  const std::filesystem::path file = InitialPasswordFile(ServerContext::Global());
  ASSERT_FALSE(FirstPassword().empty());
  auto b = Open();  // logged in with the file's password
  // Another account's new password leaves the file.
  AddAccount("someone", "old-pass", false);
  ASSERT_TRUE(b.Press("UpdateButton"));
  OpenEdit(b, "someone");
  ASSERT_TRUE(b.Type("EditUserDialog1.Passwort", "new-pass"));
  ASSERT_TRUE(b.Press("EditUserDialog1.AddButton"));
  EXPECT_TRUE(files::Exists(file));
  OpenEdit(b, std::string(kInitialAdminLogin));
  ASSERT_TRUE(b.Type("EditUserDialog1.Passwort", "a password of my own"));
  ASSERT_TRUE(b.Press("EditUserDialog1.AddButton"));
  EXPECT_FALSE(files::Exists(file));
  auto again = driver_.Open();
  LogIn(again, std::string(kInitialAdminLogin), "a password of my own");
  EXPECT_NE(dynamic_cast<UsersPage*>(again.page()), nullptr);
}

TEST_F(UsersPageTest, SavingWritesToTheAccountThatWasLoaded) {
  int64_t first = AddAccount("first-user", "pass", false);
  int64_t second = AddAccount("second-user", "pass", false);
  auto b = Open();
  OpenEdit(b, "first-user");
  ASSERT_TRUE(b.Type("EditUserDialog1.Login", "first-renamed"));
  // The selection moves while the dialog is open (the list can be reloaded under it).
  PageOf(b).List->SetSelectedRowIndex(RowOf(b, "second-user"));
  ASSERT_TRUE(b.Press("EditUserDialog1.AddButton"));
  EXPECT_EQ(Account(first), "first-renamed|0|0|0");
  EXPECT_EQ(Account(second), "second-user|0|0|0");
}

TEST_F(UsersPageTest, RefusedEditsWriteNothingAndKeepTheTokens) {
  int64_t other = AddAccount("other-user", "pass", false);
  AddAccount("deleted-name", "pass", false, false, /*deleted=*/true);
  // Each case: the account edited, what the administrator changes, and the message.
  struct Case {
    const char* what;
    std::string login;
    std::function<void(ui::TestDriver::Browser&)> change;
    std::string_view message;
  };
  auto type_login = [](std::string login) {
    return [login](ui::TestDriver::Browser& b) {
      ASSERT_TRUE(b.Type("EditUserDialog1.Login", login));
    };
  };
  const Case cases[] = {
      {"rename onto an existing login", "other-user", type_login("Admin"), kLoginTakenMessage},
      {"rename onto a deleted account's login", "other-user", type_login("deleted-name"),
       kLoginTakenMessage},
      {"demoting the last administrator", "Admin",
       [](ui::TestDriver::Browser& b) {
         ASSERT_TRUE(b.Check("EditUserDialog1.CheckAdmin", false));
       },
       kLastAdministratorMessage},
      {"disabling the last administrator", "Admin",
       [](ui::TestDriver::Browser& b) {
         ASSERT_TRUE(b.Check("EditUserDialog1.CheckDisabled", true));
       },
       kLastAdministratorMessage},
      {"forged short password", "other-user",
       [](ui::TestDriver::Browser& b) {
         ASSERT_TRUE(b.Type("EditUserDialog1.Passwort", "ab"));
         PageOf(b).EditUserDialog1->AddButton->enabled = true;
       },
       kEntriesRefusedMessage},
  };
  auto b = Open();
  for (const Case& c : cases) {
    OpenEdit(b, c.login);
    c.change(b);
    ASSERT_TRUE(b.Press("EditUserDialog1.AddButton")) << c.what;
    EXPECT_THAT(TakeMessages(b), ElementsAre(std::string(c.message))) << c.what;
    EXPECT_EQ(Account(other), "other-user|0|0|0") << c.what;
    EXPECT_EQ(Account(admin_), "Admin|1|0|0") << c.what;
    // The dialog stays open as it was typed; cancelled, nothing is written.
    EXPECT_TRUE(PageOf(b).EditUserDialog1->is_open()) << c.what;
    ASSERT_TRUE(b.Press("EditUserDialog1.CancelButton")) << c.what;
  }
  EXPECT_EQ(token_resets_, 0);
  EXPECT_THAT(LogRows(), IsEmpty());
}

TEST_F(UsersPageTest, AnAdministratorMayDemoteThemselvesWhileAnotherRemains) {
  int64_t other = AddAccount("other-admin", "pass", true);
  auto b = Open();
  OpenEdit(b, "Admin");
  ASSERT_TRUE(b.Check("EditUserDialog1.CheckAdmin", false));
  ASSERT_TRUE(b.Press("EditUserDialog1.AddButton"));
  EXPECT_EQ(Account(admin_), "Admin|0|0|0");
  EXPECT_EQ(token_resets_, 1);
  // From then on this session administers nothing.
  EXPECT_THAT(Listed(b), IsEmpty());

  // The remaining administrator is now the last one.
  auto c = Open("other-admin", "pass");
  OpenEdit(c, "other-admin");
  ASSERT_TRUE(c.Check("EditUserDialog1.CheckDisabled", true));
  ASSERT_TRUE(c.Press("EditUserDialog1.AddButton"));
  EXPECT_THAT(TakeMessages(c), ElementsAre(std::string(kLastAdministratorMessage)));
  EXPECT_EQ(Account(other), "other-admin|1|0|0");
}

TEST_F(UsersPageTest, AnAccountDeletedWhileItsDialogIsOpen) {
  int64_t id = AddAccount("vanishing", "pass", false);
  std::string hash = Field(id, "PasswordHash");
  auto b = Open();
  // With a new password nothing is written.
  OpenEdit(b, "vanishing");
  Change(id, "Deleted = 1");
  ASSERT_TRUE(b.Type("EditUserDialog1.Passwort", "new-pass"));
  ASSERT_TRUE(b.Check("EditUserDialog1.CheckAdmin", true));
  ASSERT_TRUE(b.Press("EditUserDialog1.AddButton"));
  EXPECT_EQ(Account(id), "vanishing|0|0|1");
  EXPECT_EQ(Field(id, "PasswordHash"), hash);
  EXPECT_EQ(token_resets_, 0);
  EXPECT_THAT(b.messages(), IsEmpty());
}

TEST_F(UsersPageTest, AFailingUpdateIsLoggedShownAndStillDropsTheTokens) {
  int64_t id = AddAccount("someone", "pass", false);
  auto b = Open();
  OpenEdit(b, "someone");
  Sql("CREATE TRIGGER refuse BEFORE UPDATE ON Users BEGIN SELECT RAISE(ABORT, 'refused'); END");
  ASSERT_TRUE(b.Check("EditUserDialog1.CheckAdmin", true));
  ASSERT_TRUE(b.Press("EditUserDialog1.AddButton"));
  EXPECT_THAT(TakeMessages(b), ElementsAre("Failed to save to the database.\r\nrefused"));
  EXPECT_THAT(LogRows(), ElementsAre("Database Error: refused"));
  EXPECT_EQ(Account(id), "someone|0|0|0");
  EXPECT_EQ(token_resets_, 1);
  EXPECT_EQ(Listed(b).size(), 2u);
}

// A statement the database cannot even prepare is a failed write like any other: logged, shown,
// and the add or save still ends as usual.
TEST_F(UsersPageTest, AStatementTheDatabaseRefusesToPrepareIsReportedLikeAFailedWrite) {
  int64_t id = AddAccount("someone", "pass", false);
  auto b = Open();
  // `Users` without its `PasswordHash` column: the reads still work, the writes cannot prepare.
  Sql("ALTER TABLE Users RENAME TO OldUsers");
  Sql("CREATE TABLE Users (Login VARCHAR(99) UNIQUE, Admin Boolean DEFAULT 0, HashSeed "
      "VARCHAR(130), Deleted Boolean DEFAULT 0, Disabled Boolean DEFAULT 0)");
  Sql("INSERT INTO Users (RowID, Login, Admin, HashSeed, Deleted, Disabled) SELECT RowID, Login, "
      "Admin, HashSeed, Deleted, Disabled FROM OldUsers");
  Sql("DROP TABLE OldUsers");

  AddThroughDialog(b, "newcomer", "pass", false, false);
  std::vector<std::string> logged = LogRows();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], HasSubstr("PasswordHash"));
  ASSERT_THAT(logged[0], ::testing::StartsWith("Database Error: "));
  const std::string add_message = logged[0].substr(std::string("Database Error: ").size());
  EXPECT_THAT(TakeMessages(b), ElementsAre("Failed to add to the database.\r\n" + add_message));
  EXPECT_EQ(PageOf(b).AddUserDialog1->Login->text, "");
  EXPECT_EQ(IdOf("newcomer"), -1);
  EXPECT_EQ(Listed(b).size(), 2u);

  Sql("DELETE FROM LogMessages");
  OpenEdit(b, "someone");
  ASSERT_TRUE(b.Type("EditUserDialog1.Passwort", "secret"));
  ASSERT_TRUE(b.Press("EditUserDialog1.AddButton"));
  logged = LogRows();
  ASSERT_EQ(logged.size(), 1u);
  ASSERT_THAT(logged[0], ::testing::StartsWith("Database Error: "));
  EXPECT_THAT(logged[0], HasSubstr("PasswordHash"));
  EXPECT_THAT(TakeMessages(b),
              ElementsAre("Failed to save to the database.\r\n" +
                          logged[0].substr(std::string("Database Error: ").size())));
  EXPECT_EQ(Account(id), "someone|0|0|0");
  EXPECT_EQ(token_resets_, 1);
  EXPECT_EQ(Listed(b).size(), 2u);
}

}  // namespace
}  // namespace tolvane::admin
