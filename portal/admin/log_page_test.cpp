#include "portal/admin/log_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/threads/baton.h"
#include "portal/admin/menu_test_support.h"

namespace tolvane::admin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class LogPageTest : public AdminPagesTest {
 protected:
  void OpenPage() override { portal::CurrentLogPage()->Show(); }

  // Adds a log row as WriteLog would have written it.
  void AddLogRow(const std::string& message, const std::string& stamp) {
    BatonHolder baton;
    auto insert = db_->Prepare("INSERT INTO LogMessages (Message, Timestamp) VALUES (?, ?)");
    insert->BindText(0, message);
    insert->BindText(1, stamp);
    ASSERT_TRUE(insert->Execute()) << db_->ErrorMessage();
  }
  int64_t RowsInDatabase() {
    BatonHolder baton;
    return db_->SelectSQL("SELECT COUNT(*) FROM LogMessages")->ColumnInteger(0);
  }
  static LogPage& PageOf(const ui::TestDriver::Browser& b) {
    auto* page = dynamic_cast<LogPage*>(b.page());
    if (!page) throw NilObjectError("The browser shows no log page");
    return *page;
  }
  // The listed messages, top to bottom.
  static std::vector<std::string> Messages(const ui::TestDriver::Browser& b) {
    std::vector<std::string> out;
    ui::WebListBox& list = *PageOf(b).List;
    for (int64_t r = 0; r < list.RowCount(); ++r) out.push_back(list.CellTextAt(r, 1));
    return out;
  }
  static std::string Info(const ui::TestDriver::Browser& b) { return PageOf(b).Info->text; }
  // Types the words and presses "Refresh".
  static void Query(ui::TestDriver::Browser& b, const std::string& words) {
    ASSERT_TRUE(b.Type("Search", words));
    ASSERT_TRUE(b.Press("UpdateButton"));
  }
};

TEST_F(LogPageTest, ListsTheNewestHundredNewestFirstWithTheLaterWrittenFirstWithinASecond) {
  // 150 rows of distinct seconds, written newest first, so that the order of writing and the
  // order of the stamps disagree; then three rows of one second newer than all of them, and one
  // older than all of them written last.
  Sql("BEGIN");
  for (int i = 149; i >= 0; --i) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2026-03-01 10:%02d:%02d", 10 + i / 60, i % 60);
    AddLogRow("row " + std::to_string(i), stamp);
  }
  for (const char* m : {"first", "second", "third"}) AddLogRow(m, "2026-03-02 00:00:01");
  AddLogRow("oldest", "2026-02-28 23:59:59");
  Sql("COMMIT");

  auto b = driver_.Open();
  std::vector<std::string> listed = Messages(b);
  ASSERT_EQ(listed.size(), 100u);
  EXPECT_THAT(std::vector(listed.begin(), listed.begin() + 5),
              ElementsAre("third", "second", "first", "row 149", "row 148"));
  EXPECT_EQ(listed.back(), "row 53");
  EXPECT_EQ(Info(b), "100 entries shown.");
  EXPECT_EQ(PageOf(b).List->CellTextAt(0, 0), "2026-03-02 00:00");
  EXPECT_EQ(PageOf(b).List->CellTextAt(3, 0), "2026-03-01 10:12");

  // A search narrows the rows before the newest hundred are taken.
  Query(b, "row 14");
  EXPECT_THAT(Messages(b),
              ElementsAre("row 149", "row 148", "row 147", "row 146", "row 145", "row 144",
                          "row 143", "row 142", "row 141", "row 140", "row 114", "row 14"));
  EXPECT_EQ(Info(b), "12 entries shown.");
}

TEST_F(LogPageTest, SearchWordsMustAllOccurAndNeverChangeTheStatement) {
  const std::vector<std::string> log = {
      "Login of Admin from 192.0.2.1",
      "Autologin of bob",
      "login failed",
      "Something of note",
      "it's \"quoted\"",
      "100% done",
      "a_b",
      "axb",
  };
  for (const auto& m : log) AddLogRow(m, "2026-03-01 10:00:00");
  // Expected rows follow the LIKE rules: every word somewhere in the message, ASCII letters
  // without regard to case, "%" and "_" as wildcards, empty words matching everything.
  struct Case {
    std::string words;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"login of", {"Autologin of bob", "Login of Admin from 192.0.2.1"}},
      {"LOGIN", {"login failed", "Autologin of bob", "Login of Admin from 192.0.2.1"}},
      {"of note", {"Something of note"}},
      {"  ", log},
      {" done", {"100% done"}},
      {"it's", {"it's \"quoted\""}},
      {"\"quoted\"", {"it's \"quoted\""}},
      {"' OR 1=1 --", {}},
      {"x') OR ('1'='1", {}},
      {"0%d", {"100% done"}},
      {"a_b", {"a_b", "axb"}},
  };
  auto b = driver_.Open();
  for (const Case& c : cases) {
    Query(b, c.words);
    std::vector<std::string> got = Messages(b);
    std::vector<std::string> expected = c.expected;
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << "words: [" << c.words << "]";
    EXPECT_EQ(Info(b), std::to_string(c.expected.size()) + " entries shown.") << c.words;
  }
  EXPECT_EQ(RowsInDatabase(), int64_t(log.size()));
}

// The list shows what the query returned and the count line counts it; no filter of the
// browser's own hides rows the count includes.
TEST_F(LogPageTest, TypingQueriesAtOnce) {
  AddLogRow("Login of Admin", "2026-03-01 10:00:00");
  AddLogRow("App close", "2026-03-01 10:00:01");
  auto b = driver_.Open();
  ASSERT_EQ(Info(b), "2 entries shown.");

  // The query reads the untrimmed text: its empty words match every message.
  ASSERT_TRUE(b.Type("Search", "  login "));
  EXPECT_THAT(Messages(b), ElementsAre("Login of Admin"));
  EXPECT_EQ(Info(b), "1 entries shown.");
  EXPECT_EQ(PageOf(b).List->search_criteria, "");
  ASSERT_TRUE(b.Type("Search", "of login"));
  EXPECT_THAT(Messages(b), ElementsAre("Login of Admin"));
  EXPECT_EQ(Info(b), "1 entries shown.");
  EXPECT_EQ(PageOf(b).List->search_criteria, "");
}

TEST_F(LogPageTest, LogTextIsShownAsText) {
  AddLogRow("<img src=x onerror=alert(1)>", "2026-03-01 10:00:00");
  auto b = driver_.Open();
  EXPECT_THAT(Messages(b), ElementsAre("<img src=x onerror=alert(1)>"));
  EXPECT_THAT(b.document(), Not(HasSubstr("<img src=x")));
}

TEST_F(LogPageTest, RefreshFailures) {
  // Each case breaks the database after a good first listing, then refreshes. Expected
  // outcomes (the dropped table last): a refused query is logged and said on the count line; a
  // missing connection (found by the rights check, before the list is touched) or a row without
  // a date-time ends the refresh with a NilObjectError, the count line unchanged.
  struct Case {
    const char* what;
    std::function<void(PortalSession&)> do_break;
    std::string info;
    size_t rows_left;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {"no connection",
       [](PortalSession& s) { s.db = nullptr; },
       "2 entries shown.",
       2,
       {"NilObjectException"}},
      {"bad time stamp",
       [this](PortalSession&) { AddLogRow("broken", "1st of March"); },
       "2 entries shown.",
       2,
       {"NilObjectException"}},
      {"table gone",
       [this](PortalSession&) { Sql("DROP TABLE LogMessages"); },
       "Failed to query.",
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sql("DELETE FROM LogMessages");
    AddLogRow("one", "2026-03-01 10:00:00");
    AddLogRow("two", "2026-03-01 10:00:01");
    auto b = driver_.Open();
    ASSERT_EQ(Info(b), "2 entries shown.");
    c.do_break(SessionOf(b));
    ASSERT_TRUE(b.Press("UpdateButton"));
    EXPECT_EQ(Info(b), c.info);
    EXPECT_EQ(Messages(b).size(), c.rows_left);
    EXPECT_EQ(SessionOf(b).errors, c.errors);
  }
  EXPECT_THAT(LogFile(), HasSubstr("no such table: LogMessages\r\n"));
}

TEST_F(LogPageTest, DeleteLogRemovesEveryRowWhateverTheSearch) {
  AddLogRow("Login of Admin", "2026-03-01 10:00:00");
  AddLogRow("App close", "2026-03-01 10:00:01");
  auto b = driver_.Open();
  Query(b, "login");
  ASSERT_EQ(Info(b), "1 entries shown.");

  ASSERT_TRUE(b.Press("Button2"));
  EXPECT_EQ(RowsInDatabase(), 0);
  EXPECT_THAT(Messages(b), IsEmpty());
  EXPECT_EQ(Info(b), "0 entries shown.");
  EXPECT_THAT(b.messages(), IsEmpty());
}

TEST_F(LogPageTest, DeleteLogWithoutDatabaseFailsBeforeDeleting) {
  AddLogRow("Login of Admin", "2026-03-01 10:00:00");
  auto b = driver_.Open();
  SessionOf(b).db = nullptr;
  ASSERT_TRUE(b.Press("Button2"));
  EXPECT_THAT(b.messages(), IsEmpty());
  EXPECT_THAT(SessionOf(b).errors, ElementsAre("NilObjectException"));
  EXPECT_EQ(RowsInDatabase(), 1);
}

TEST_F(LogPageTest, WithoutAdministratorRightsNothingIsReadOrDeleted) {
  AddLogRow("Login of Admin", "2026-03-01 10:00:00");
  SetAdministrator(false);
  auto b = driver_.Open();
  EXPECT_THAT(Messages(b), IsEmpty());
  EXPECT_EQ(Info(b), "");

  ASSERT_TRUE(b.Press("UpdateButton"));
  ASSERT_TRUE(b.Type("Search", "login"));
  EXPECT_THAT(Messages(b), IsEmpty());
  EXPECT_TRUE(b.messages().empty());
  ASSERT_TRUE(b.Press("Button2"));
  ASSERT_EQ(b.messages().size(), 1u);
  EXPECT_EQ(b.messages()[0]->message, kNoRightsMessage);
  ASSERT_TRUE(b.PressMessage("action"));
  EXPECT_EQ(RowsInDatabase(), 1);
}

// The session's own flag still says administrator; `Users` decides.
TEST_F(LogPageTest, RightsLostWhileThePageIsOpenEmptyItAndKeepTheLog) {
  AddLogRow("Login of Admin", "2026-03-01 10:00:00");
  auto b = driver_.Open();
  ASSERT_EQ(Messages(b).size(), 1u);
  for (const char* change : {"Admin = 0", "Disabled = 1", "Deleted = 1"}) {
    Sql(std::string("UPDATE Users SET ") + change + " WHERE Login = 'alice'");
    ASSERT_TRUE(b.Press("UpdateButton")) << change;
    EXPECT_THAT(Messages(b), IsEmpty()) << change;
    ASSERT_TRUE(b.Press("Button2")) << change;
    EXPECT_EQ(RowsInDatabase(), 1) << change;
    ASSERT_EQ(b.messages().size(), 1u) << change;
    ASSERT_TRUE(b.PressMessage("action"));
    Sql("UPDATE Users SET Admin = 1, Disabled = 0, Deleted = 0 WHERE Login = 'alice'");
    ASSERT_TRUE(b.Press("UpdateButton")) << change;
    EXPECT_EQ(Messages(b).size(), 1u) << change;
  }
}

TEST_F(LogPageTest, BuiltWithItsOpeningHandlersRunAndTheTimerOff) {
  auto b = driver_.Open();
  LogPage& page = PageOf(b);
  for (ui::WebControl* c :
       std::vector<ui::WebControl*>{page.List, page.UpdateButton, page.Search, page.Button2})
    EXPECT_EQ(c->style.font_size, 12) << c->name;
  // The timer is laid out off, so the browser's ticks are refused.
  EXPECT_FALSE(b.Tick("UpdateTimer"));
  // Rows cannot be selected.
  AddLogRow("x", "2026-03-01 10:00:00");
  ASSERT_TRUE(b.Press("UpdateButton"));
  EXPECT_FALSE(b.Select("List", {0}));
}

}  // namespace
}  // namespace tolvane::admin
