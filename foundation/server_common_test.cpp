/*
 * Tests the binding, column-reading and search helpers against a real SQLite file with one table t
 * in a temporary folder. The Search helper builds the condition, binds its patterns in order and
 * returns the matching Message values in insertion order, so each expectation shows which rows the
 * LIKE conditions select.
 */
#include "foundation/server_common.h"

#include <gtest/gtest.h>

#include "platform/errors/errors.h"
#include "platform/files/temp_folder.h"

namespace tolvane {
namespace {

class StatementHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.CreateFile());
    ASSERT_TRUE(db_.ExecuteSQL(
        "CREATE TABLE t (Message TEXT, Other TEXT, Flag INTEGER, Timestamp TIMESTAMP)"));
  }
  void Insert(std::string_view message, std::optional<std::string_view> other = std::nullopt) {
    auto s = db_.Prepare("INSERT INTO t (Message, Other) VALUES (?, ?)");
    // Other is bound only when given; an unbound placeholder leaves the column NULL.
    BindText(*s, 0, message);
    if (other) {
      BindText(*s, 1, *other);
    }
    ASSERT_TRUE(s->Execute());
  }
  // The messages that a search selects, in insertion order, joined by "|".
  std::string Search(std::string_view words, std::vector<std::string> columns = {"Message"}) {
    SearchCondition search = BuildSearchCondition(words, columns);
    std::string sql = "SELECT Message FROM t";
    // The empty condition leaves out WHERE, so an empty search selects every row.
    if (!search.condition.empty()) sql += " WHERE " + search.condition;
    auto s = db_.Prepare(sql + " ORDER BY rowid");
    for (size_t i = 0; i < search.patterns.size(); ++i)
      BindText(*s, static_cast<int>(i), search.patterns[i]);
    auto rows = s->Select();
    std::string out;
    for (bool first = true; rows && !rows->AfterLastRow(); rows->MoveNext(), first = false) {
      if (!first) out += '|';
      out += ColumnText(*rows, "Message");
    }
    return out;
  }

  files::TempFolder temp_{"server_common_test"};
  sqlite::Database db_{temp_ / "db.sqlite"};
};

// The " " case gives two empty words and so two "%%" patterns. A tab is not a separator and stays
// inside its word.
TEST(BuildSearchCondition, ConditionAndPatterns) {
  struct Case {
    const char* text;
    std::vector<std::string> columns;
    const char* condition;
    std::vector<std::string> patterns;
  } cases[] = {
      {"", {"Message"}, "", {}},
      {"disk", {"Message"}, "((`Message` LIKE ?))", {"%disk%"}},
      {" ", {"Message"}, "((`Message` LIKE ?)) AND ((`Message` LIKE ?))", {"%%", "%%"}},
      {"a b",
       {"M", "N"},
       "((`M` LIKE ?) OR (`N` LIKE ?)) AND ((`M` LIKE ?) OR (`N` LIKE ?))",
       {"%a%", "%a%", "%b%", "%b%"}},
      {"tab\tin", {"M"}, "((`M` LIKE ?))", {"%tab\tin%"}},
  };
  for (const auto& c : cases) {
    SearchCondition s = BuildSearchCondition(c.text, c.columns);
    EXPECT_EQ(s.condition, c.condition) << c.text;
    EXPECT_EQ(s.patterns, c.patterns) << c.text;
  }
}

TEST_F(StatementHelpersTest, SearchSelectsRowsHoldingEveryWord) {
  Insert("disk is full");
  Insert("full disk");
  Insert("disk error");
  Insert("it's \"quoted\" \\ here");
  Insert("abc");
  Insert("got 50 items");
  Insert("\xC3\xA4rger");  // lower-case a with diaeresis
  Insert("ERROR upper");
  EXPECT_EQ(Search("disk full"), "disk is full|full disk");
  // LIKE ignores case for ASCII letters, so "error" also matches "ERROR upper".
  EXPECT_EQ(Search("error"), "disk error|ERROR upper");
  EXPECT_EQ(Search("it's"), "it's \"quoted\" \\ here");
  EXPECT_EQ(Search("\"quoted\""), "it's \"quoted\" \\ here");
  EXPECT_EQ(Search("\\"), "it's \"quoted\" \\ here");
  // "_" and "%" inside a word keep their LIKE meaning: "a_c" matches "abc", and "50%" matches "got
  // 50 items".
  EXPECT_EQ(Search("a_c"), "abc");
  EXPECT_EQ(Search("50%"), "got 50 items");
  EXPECT_EQ(Search("\xC3\x84rger"), "") << "only ASCII letters match ignoring case";
  EXPECT_EQ(Search("x' OR '1'='1"), "") << "words are bound, never part of the SQL";
}

TEST_F(StatementHelpersTest, SearchOverTwoColumnsAndNulls) {
  Insert("alpha", "beta");
  Insert("alpha");  // Other is NULL
  // Each word may match in a different column: alpha in Message, beta in Other.
  EXPECT_EQ(Search("alpha beta", {"Message", "Other"}), "alpha");
  // On the second row Other is NULL, and NULL LIKE '%%' is not true, so only the first row is
  // selected.
  EXPECT_EQ(Search(" ", {"Other"}), "alpha") << "an empty word matches every non-NULL value";
}

TEST_F(StatementHelpersTest, BindsTypedValues) {
  auto s = db_.Prepare("INSERT INTO t (Message, Flag, Timestamp) VALUES (?, ?, ?)");
  BindText(*s, 0, "");
  BindBoolean(*s, 1, false);
  BindDate(*s, 2, DateTime{2024, 1, 5, 7, 8, 9});
  // The same statement is rebound and executed again for each row.
  ASSERT_TRUE(s->Execute());
  BindText(*s, 0, "\xE4");  // ISO 8859-1 a with diaeresis
  BindBoolean(*s, 1, true);
  BindDate(*s, 2, DateTime{987, 12, 31, 23, 59, 0});
  ASSERT_TRUE(s->Execute());
  BindDate(*s, 2, std::nullopt);
  ASSERT_TRUE(s->Execute());
  // The statement has three placeholders, positions 0 to 2, so position 3 raises.
  EXPECT_THROW(BindText(*s, 3, "x"), DatabaseError);

  auto rows = db_.SelectSQL(
      "SELECT Message, Message IS NULL AS null_message, Flag, Timestamp FROM t ORDER BY rowid");
  ASSERT_TRUE(rows);
  EXPECT_EQ(ColumnText(*rows, "Message"), "");
  // The empty text was stored as TEXT, not as NULL.
  EXPECT_EQ(rows->ColumnInteger("null_message"), 0);
  EXPECT_EQ(rows->ColumnInteger("Flag"), 0);
  EXPECT_EQ(ColumnText(*rows, "Timestamp"), "2024-01-05 07:08:09");
  rows->MoveNext();
  EXPECT_EQ(ColumnText(*rows, "Message"), "\xC3\xA4");
  EXPECT_EQ(rows->ColumnInteger("Flag"), 1);
  // Years below 1000 are padded to four digits.
  EXPECT_EQ(ColumnText(*rows, "Timestamp"), "0987-12-31 23:59:00");
  rows->MoveNext();
  EXPECT_TRUE(rows->IsNull("Timestamp"));
  // ColumnText reads a NULL column as the empty string.
  EXPECT_EQ(ColumnText(*rows, "Timestamp"), "");
  // false was stored as 0, so exactly one row matches.
  EXPECT_EQ(db_.SelectSQL("SELECT * FROM t WHERE Flag = 0")->RowCount(), 1u);
}

TEST(NormalizeToUTF8, KeepsUtf8AndReadsOtherBytesAsLatin1) {
  EXPECT_EQ(NormalizeToUTF8("\xE4"), "\xC3\xA4");
  EXPECT_EQ(NormalizeToUTF8("\xC3\xA4"), "\xC3\xA4");
  EXPECT_EQ(NormalizeToUTF8(""), "");
}

}  // namespace
}  // namespace tolvane
