/*
 * Tests the wrapper against real files in a temporary folder, with a fresh Database per test or
 * per case. The tests check that the error state follows the last call, that binding counts from
 * 0, and that a statement read row by row agrees with a row set. They also check that Prepare
 * raises on refused text, that CreateFile leaves an existing file alone, that Connect tells keys
 * and non-databases apart, that a defensive connection runs nothing of a schema, and that a
 * rollback undoes table creation.
 */
#include "platform/sqlite/sqlite.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/errors/errors.h"
#include "platform/files/files.h"
#include "platform/files/temp_folder.h"

namespace tolvane::sqlite {
namespace {

class SqliteTest : public ::testing::Test {
 protected:
  files::TempFolder temp_{"sqlite_test"};
  // temp_ is declared first, so it is built before this reference binds to its path.
  const std::filesystem::path& dir_ = temp_.path();
};

TEST_F(SqliteTest, ErrorStateFollowsTheLastOperation) {
  Database db(dir_ / "a.sqlite");
  ASSERT_TRUE(db.CreateFile());
  // Preparing fails on the missing table, and the message is SQLite's own.
  EXPECT_FALSE(db.ExecuteSQL("SELECT * FROM missing"));
  EXPECT_TRUE(db.Error());
  EXPECT_NE(db.ErrorMessage().find("no such table"), std::string::npos);
  EXPECT_TRUE(db.ExecuteSQL("CREATE TABLE t (a TEXT, b INTEGER)"));
  EXPECT_FALSE(db.Error());
  // No BEGIN came first, so COMMIT fails with SQLite's own message.
  EXPECT_FALSE(db.Commit());
  EXPECT_NE(db.ErrorMessage().find("no transaction is active"), std::string::npos);
}

TEST_F(SqliteTest, BindsFromPositionZeroAndReadsRows) {
  Database db(dir_ / "a.sqlite");
  ASSERT_TRUE(db.CreateFile());
  ASSERT_TRUE(db.ExecuteSQL("CREATE TABLE t (a TEXT, b INTEGER, c REAL)"));
  auto insert = db.Prepare("INSERT INTO t (a, b, c) VALUES (?, ?, ?)");
  insert->BindText(0, "");
  insert->BindInteger(1, 7);
  insert->BindNull(2);
  ASSERT_TRUE(insert->Execute());
  // Position 3 is SQLite's parameter 4, one past the three placeholders, so the bind raises.
  EXPECT_THROW(insert->BindText(3, "x"), DatabaseError);

  auto rows = db.SelectSQL("SELECT a, b, c, a IS NULL AS a_null FROM t");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->RowCount(), 1u);
  EXPECT_EQ(rows->ColumnText("a"), "");
  EXPECT_EQ(rows->ColumnInteger("a_null"), 0) << "the empty text must stay TEXT, not NULL";
  // "B" finds column b because names compare ignoring ASCII case.
  EXPECT_EQ(rows->ColumnInteger("B"), 7);
  EXPECT_TRUE(rows->IsNull("c"));
  EXPECT_THROW(rows->ColumnText("nope"), KeyNotFoundError);
  rows->MoveNext();
  EXPECT_TRUE(rows->AfterLastRow());
  EXPECT_THROW(rows->ColumnText(0), OutOfBoundsError);
}

// A statement read a row at a time gives every value as a row set reads it, and starts over
// after its end.
TEST_F(SqliteTest, RowsReadOneAtATimeReadAsRowSetsDo) {
  Database db(dir_ / "a.sqlite");
  ASSERT_TRUE(db.CreateFile());
  // The eight values cover text, empty text, NULL, an integer, a negative and a huge real, text
  // with a leading number, and a blob.
  ASSERT_TRUE(db.ExecuteSQL(
      "CREATE TABLE t (v); INSERT INTO t VALUES ('{\"x\":1}'), (''), (NULL), (42), (-2.5), "
      "(1e300), ('7 days'), (x'41004243')"));
  // The statement is prepared once and reused for both passes; the second pass works only because
  // NextRow resets the statement at the end of the first.
  auto one = db.Prepare("SELECT v FROM t");
  for (int pass = 0; pass < 2; ++pass) {
    auto all = db.SelectSQL("SELECT v FROM t");
    ASSERT_TRUE(all);
    std::string scratch;
    size_t n = 0;
    for (; one->NextRow(); ++n, all->MoveNext()) {
      ASSERT_FALSE(all->AfterLastRow());
      EXPECT_EQ(one->ColumnText(0, scratch), all->ColumnText(0)) << n;
      EXPECT_EQ(one->ColumnInteger(0), all->ColumnInteger(0)) << n;
    }
    EXPECT_EQ(n, 8u);
    EXPECT_FALSE(db.Error());
  }
}

TEST_F(SqliteTest, PrepareRaisesOnBadText) {
  Database db(dir_ / "a.sqlite");
  ASSERT_TRUE(db.CreateFile());
  EXPECT_THROW(db.Prepare("INSERT INTO nowhere VALUES (?)"), DatabaseError);
  EXPECT_TRUE(db.Error());
}

TEST_F(SqliteTest, CreateFileNeverTouchesAnExistingFile) {
  ASSERT_TRUE(files::CreateExclusive(dir_ / "x", "precious"));
  Database db(dir_ / "x");
  EXPECT_FALSE(db.CreateFile());
  EXPECT_EQ(files::ReadFile(dir_ / "x"), "precious");
}

TEST_F(SqliteTest, ConnectRecognisesWrongKeysAndJunk) {
  // 32 bytes become a raw key of 64 hexadecimal digits.
  const std::string key = Database::RawKey(std::string(32, '\x11'));
  {
    Database db(dir_ / "enc");
    db.SetEncryptionKey(key);
    ASSERT_TRUE(db.CreateFile());
    ASSERT_TRUE(db.ExecuteSQL("CREATE TABLE t (a)"));
  }
  {
    Database db(dir_ / "plain");
    ASSERT_TRUE(db.CreateFile());
    ASSERT_TRUE(db.ExecuteSQL("CREATE TABLE t (a)"));
  }
  ASSERT_TRUE(files::CreateExclusive(dir_ / "junk", std::string(4096, 'j')));

  // Each case pairs a file with the key Connect uses. Only the creating key on "enc" and no key on
  // "plain" open; "missing" fails before SQLite is reached.
  struct Case {
    const char* file;
    std::string key;
    bool opens;
  } cases[] = {
      {"enc", key, true},    {"enc", Database::RawKey(std::string(32, '\x22')), false},
      {"enc", "", false},    {"plain", "", true},
      {"plain", key, false}, {"junk", "", false},
      {"junk", key, false},  {"missing", "", false},
  };
  for (const auto& c : cases) {
    Database db(dir_ / c.file);
    db.SetEncryptionKey(c.key);
    EXPECT_EQ(db.Connect(), c.opens) << c.file;
    EXPECT_EQ(db.Error(), !c.opens) << c.file;
  }
  // Connect's existence check returns before Open, so no file appears.
  EXPECT_FALSE(files::Exists(dir_ / "missing")) << "Connect must not create files";
}

// A defensive connection runs nothing a file's schema brings: its triggers do not fire, its
// views cannot be read (the endless one included), and the caller's own statements run as
// usual. The same file opened plainly shows what the schema would have done.
TEST_F(SqliteTest, ADefensiveConnectionRunsNothingOfTheSchema) {
  {
    Database db(dir_ / "a.sqlite");
    ASSERT_TRUE(db.CreateFile());
    // spy adds a row to log for each insert into t. endless recurses without end, so reading it
    // finishes only because a defensive connection refuses it when preparing.
    ASSERT_TRUE(db.ExecuteSQL(
        "CREATE TABLE t (a INTEGER); CREATE TABLE log (a INTEGER);"
        "CREATE TRIGGER spy AFTER INSERT ON t BEGIN INSERT INTO log VALUES (new.a); END;"
        "CREATE VIEW endless AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n)"
        " SELECT i FROM n;"
        "CREATE VIEW plain AS SELECT a FROM t;"));
  }
  for (bool defensive : {true, false}) {
    SCOPED_TRACE(defensive);
    Database db(dir_ / "a.sqlite");
    db.SetDefensive(defensive);
    ASSERT_TRUE(db.Connect());
    ASSERT_TRUE(db.ExecuteSQL("INSERT INTO t VALUES (1)"));
    auto logged = db.SelectSQL("SELECT count(*) AS n FROM log");
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->ColumnInteger("n"), defensive ? 0 : 1);
    // plain reads t through a view, which the authorizer refuses even though t itself stays
    // readable.
    EXPECT_EQ(db.SelectSQL("SELECT * FROM plain") != nullptr, !defensive);
    if (defensive) {
      EXPECT_EQ(db.SelectSQL("SELECT * FROM endless"), nullptr);
      EXPECT_NE(db.ErrorMessage().find("not authorized"), std::string::npos);
    }
    // Emptying both tables gives the second pass the same starting state as the first.
    ASSERT_TRUE(db.ExecuteSQL("DELETE FROM log; DELETE FROM t"));
  }
}

TEST_F(SqliteTest, TransactionsAndTableNames) {
  Database db(dir_ / "a.sqlite");
  ASSERT_TRUE(db.CreateFile());
  ASSERT_TRUE(db.BeginTransaction());
  ASSERT_TRUE(db.ExecuteSQL("CREATE TABLE Version (v)"));
  ASSERT_TRUE(db.Rollback());
  // In SQLite, ROLLBACK undoes a CREATE TABLE made inside the transaction, so no table remains.
  EXPECT_EQ(db.TableNames()->size(), 0u);
  ASSERT_TRUE(db.ExecuteSQL("CREATE TABLE Version (v)"));
  EXPECT_EQ(*db.TableNames(), std::vector<std::string>{"Version"});
}

}  // namespace
}  // namespace tolvane::sqlite
