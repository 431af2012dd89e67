/*
 * Tests SQLiteHelper through TestHelper, whose events follow fields each test sets and which
 * records every error kind and every upgrade step it is given. The fixture gives each test its own
 * temporary folder. Each test drives GetDatabase and then checks the returned connection, the rows
 * of the version table, the file on disk and the recorded events.
 */
#include "library/sqlite_helper.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "platform/files/files.h"
#include "platform/files/temp_folder.h"

namespace tolvane {
namespace {

using Kind = SQLiteHelper::SQLErrorType;

// A subclass whose events do what each test asks and record what they were told.
class TestHelper : public SQLiteHelper {
 public:
  // Tests that need real upgrade steps replace this; as it stands a step returns 0 and so never
  // raises the version.
  std::function<int(sqlite::Database&, int)> update = [](sqlite::Database&, int) { return 0; };
  bool create_tables = true;
  bool error_raises = false;  // Event_Error raises after recording
  // Each kind passed to Event_Error, in the order reported.
  std::vector<Kind> errors;
  // The from_version of each upgrade step run.
  std::vector<int> updates;

 protected:
  void Event_Error(Kind kind) override {
    errors.push_back(kind);
    if (error_raises) throw std::runtime_error("handler failed");
  }
  int Event_Update(sqlite::Database& db, int from) override {
    // Recorded before the step runs, so a failing step is still counted.
    updates.push_back(from);
    return update(db, from);
  }
  bool Event_CreateTables(sqlite::Database& db) override {
    // With create_tables false, building a new file fails, which drives the removal of a
    // half-built file.
    return create_tables && db.ExecuteSQL("create table things (a)");
  }
  bool Event_AddInitialData(sqlite::Database&) override { return true; }
};

class SQLiteHelperTest : public ::testing::Test {
 protected:
  // The rows of `version`, in order, joined by ",".
  static std::string Versions(sqlite::Database& db) {
    // Ordered by rowid so rows come back as inserted; "1,5" and "1,1,2,3" keep the order in which
    // versions were recorded.
    auto rows = db.SelectSQL("select vers from version order by rowid");
    std::string out;
    // A null result, as when the table is missing, yields the empty string.
    for (; rows && !rows->AfterLastRow(); rows->MoveNext()) {
      if (!out.empty()) out += ',';
      out += rows->ColumnText(0);
    }
    return out;
  }
  // Makes a plain file with the given statements.
  std::filesystem::path MakeFile(std::string_view sql) {
    // Every call uses the same name, so callers that make several files remove the old one first.
    const auto path = temp_ / "made.db";
    sqlite::Database db(path);
    EXPECT_TRUE(db.CreateFile());
    EXPECT_TRUE(db.ExecuteSQL(sql)) << db.ErrorMessage();
    return path;
  }

  files::TempFolder temp_{"sqlite_helper_test"};
  TestHelper helper_;
};

TEST_F(SQLiteHelperTest, ANewFileGetsItsVersionRowsAndTables) {
  // Both keys run against the same path, so the file is removed first to force a new build each
  // time.
  for (const std::string key : {"", "   "}) {  // white space only: no encryption
    const auto path = temp_ / "new.db";
    files::RemoveFile(path);
    auto db = helper_.GetDatabase(path, key, 1);
    ASSERT_TRUE(db);
    // A new file made for target 1 holds the rows 1 and 1.
    EXPECT_EQ(Versions(*db), "1,1");
    EXPECT_TRUE(db->SelectSQL("select * from things"));
    // A connection without any key opens the file, so neither key enciphered it.
    sqlite::Database plain(path);
    EXPECT_TRUE(plain.Connect()) << "no key means a plain file";
  }
  EXPECT_TRUE(helper_.errors.empty());
  auto db = helper_.GetDatabase(temp_ / "five.db", "", 5);
  ASSERT_TRUE(db);
  // For target 5 the new file's rows are 1 and 5.
  EXPECT_EQ(Versions(*db), "1,5");
}

TEST_F(SQLiteHelperTest, AKeyEnciphersTheFile) {
  const std::string key = sqlite::Database::RawKey(std::string(32, '\x42'));
  ASSERT_TRUE(helper_.GetDatabase(temp_ / "enc.db", key, 1));
  sqlite::Database plain(temp_ / "enc.db");
  // Without the key the enciphered file cannot be connected.
  EXPECT_FALSE(plain.Connect());
  EXPECT_TRUE(helper_.GetDatabase(temp_ / "enc.db", key, 1));
  EXPECT_FALSE(helper_.GetDatabase(temp_ / "enc.db", "", 1));
  EXPECT_FALSE(
      helper_.GetDatabase(temp_ / "enc.db", sqlite::Database::RawKey(std::string(32, 'x')), 1));
  // The empty key and the wrong key each fail to connect; the two correct-key opens report
  // nothing.
  EXPECT_EQ(helper_.errors, (std::vector<Kind>{Kind::ConnectFailure, Kind::ConnectFailure}));
}

TEST_F(SQLiteHelperTest, AFileThatCouldNotBeBuiltIsRemoved) {
  helper_.create_tables = false;
  EXPECT_FALSE(helper_.GetDatabase(temp_ / "half.db", "", 1));
  // A failed Event_CreateTables is not reported through Event_Error.
  EXPECT_TRUE(helper_.errors.empty());
  EXPECT_FALSE(files::Exists(temp_ / "half.db")) << "no half-built file may stay";
  EXPECT_FALSE(helper_.GetDatabase(temp_ / "missing" / "x.db", "", 1));
  // A folder that does not exist makes creation fail as an unexpected failure.
  EXPECT_EQ(helper_.errors, std::vector<Kind>{Kind::UnexpectedFailure});
}

TEST_F(SQLiteHelperTest, AFileAtTheTargetIsReturnedUntouched) {
  ASSERT_TRUE(helper_.GetDatabase(temp_ / "a.db", "", 1));
  // The bytes before reopening; matching them afterwards shows that opening at the target version
  // writes nothing.
  const std::string before = files::ReadFile(temp_ / "a.db").value();
  auto db = helper_.GetDatabase(temp_ / "a.db", "", 1);
  ASSERT_TRUE(db);
  db.reset();
  EXPECT_EQ(files::ReadFile(temp_ / "a.db"), before);
  EXPECT_TRUE(helper_.updates.empty());
}

TEST_F(SQLiteHelperTest, UpgradesStepByStep) {
  ASSERT_TRUE(helper_.GetDatabase(temp_ / "a.db", "", 1));
  // Each step creates table step<from> and returns from + 1, so going from 1 to 3 runs steps 1 and
  // 2 and records 2 and 3.
  helper_.update = [](sqlite::Database& db, int from) {
    db.ExecuteSQL("create table step" + std::to_string(from) + " (a)");
    return from + 1;
  };
  auto db = helper_.GetDatabase(temp_ / "a.db", "", 3);
  ASSERT_TRUE(db);
  EXPECT_EQ(Versions(*db), "1,1,2,3");
  EXPECT_EQ(helper_.updates, (std::vector<int>{1, 2}));
  EXPECT_TRUE(db->SelectSQL("select * from step2"));
}

TEST_F(SQLiteHelperTest, AFailedStepIsRolledBackAndTheEarlierStepsStay) {
  ASSERT_TRUE(helper_.GetDatabase(temp_ / "a.db", "", 1));
  // Step 1 succeeds and is committed; step 2 creates its table, then fails.
  helper_.update = [](sqlite::Database& db, int from) {
    db.ExecuteSQL("create table step" + std::to_string(from) + " (a)");
    return from == 2 ? -1 : from + 1;
  };
  EXPECT_FALSE(helper_.GetDatabase(temp_ / "a.db", "", 3));
  EXPECT_EQ(helper_.errors, std::vector<Kind>{Kind::UpgradeFailure});
  sqlite::Database db(temp_ / "a.db");
  ASSERT_TRUE(db.Connect());
  // Only the row from step 1 was added, so the file is left at version 2.
  EXPECT_EQ(Versions(db), "1,1,2");
  EXPECT_TRUE(db.SelectSQL("select * from step1"));
  EXPECT_FALSE(db.SelectSQL("select * from step2")) << "the failed step must be rolled back";
  // A step that does not raise the version fails the same way.
  helper_.errors.clear();
  // Returning from_version unchanged counts as no progress.
  helper_.update = [](sqlite::Database&, int from) { return from; };
  EXPECT_FALSE(helper_.GetDatabase(temp_ / "a.db", "", 3));
  EXPECT_EQ(helper_.errors, std::vector<Kind>{Kind::UpgradeFailure});
  // A failing step whose transaction can no longer be rolled back is an unexpected failure.
  helper_.errors.clear();
  // Committing inside the step ends the caller's transaction, so the helper's rollback has nothing
  // to undo and fails.
  helper_.update = [](sqlite::Database& db, int) {
    db.ExecuteSQL("commit");
    return -1;
  };
  EXPECT_FALSE(helper_.GetDatabase(temp_ / "a.db", "", 3));
  EXPECT_EQ(helper_.errors, std::vector<Kind>{Kind::UnexpectedFailure});
}

TEST_F(SQLiteHelperTest, VersionTablesOfExistingFiles) {
  // Each case is a hand-made file, a target version, whether it opens and the expected rows of
  // version.
  const struct {
    const char* sql;
    int target;
    bool opens;
    const char* versions;
  } cases[] = {
      {"create table other (a)", 1, false, ""},               // created, version 0
      {"create table version (vers integer)", 1, false, ""},  // empty: version 0
      {"create table VERSION (vers integer); insert into VERSION values (1)", 1, true, "1"},
      {"create table version (vers integer); insert into version values (1), (5)", 1, true, "1,5"},
  };
  // The default update returns 0, so a file at version 0 cannot reach target 1 and reports
  // UpgradeFailure. A file with rows 1 and 5 is already past target 1.
  for (const auto& c : cases) {
    files::RemoveFile(temp_ / "made.db");
    helper_.errors.clear();
    auto db = helper_.GetDatabase(MakeFile(c.sql), "", c.target);
    EXPECT_EQ(db != nullptr, c.opens) << c.sql;
    if (db) {
      EXPECT_EQ(Versions(*db), c.versions) << c.sql;
    } else {
      EXPECT_EQ(helper_.errors, std::vector<Kind>{Kind::UpgradeFailure}) << c.sql;
    }
  }
}

TEST_F(SQLiteHelperTest, JunkIsRefusedWhenOpened) {
  // 3000 bytes of '#' are no SQLite file.
  ASSERT_TRUE(files::CreateExclusive(temp_ / "junk.db", std::string(3000, '#')));
  EXPECT_FALSE(helper_.GetDatabase(temp_ / "junk.db", "", 1));
  EXPECT_EQ(helper_.errors, std::vector<Kind>{Kind::ConnectFailure});
  // An existing file that cannot be opened is never removed or rewritten.
  EXPECT_EQ(files::ReadFile(temp_ / "junk.db"), std::string(3000, '#')) << "left alone";
  // An empty path gives nullptr with no report, so errors still holds a single entry.
  EXPECT_FALSE(helper_.GetDatabase("", "", 1));
}

TEST_F(SQLiteHelperTest, AnErrorHandlerThatRaisesEndsTheCallWithoutASecondReport) {
  // Event_Error records the kind and then throws; the call must still end with nullptr and a
  // single report.
  helper_.error_raises = true;
  ASSERT_TRUE(files::CreateExclusive(temp_ / "junk.db", std::string(3000, '#')));
  EXPECT_FALSE(helper_.GetDatabase(temp_ / "junk.db", "", 1));
  EXPECT_EQ(helper_.errors, std::vector<Kind>{Kind::ConnectFailure});

  helper_.errors.clear();
  EXPECT_FALSE(helper_.GetDatabase(MakeFile("create table other (a)"), "", 1));
  EXPECT_EQ(helper_.errors, std::vector<Kind>{Kind::UpgradeFailure});
}

}  // namespace
}  // namespace tolvane
