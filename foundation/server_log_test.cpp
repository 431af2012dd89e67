#include "foundation/server_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "foundation/server_database.h"
#include "platform/datetime/datetime.h"
#include "platform/errors/errors.h"
#include "platform/files/fault_injecting_file_system.h"
#include "platform/files/files.h"
#include "platform/files/temp_folder.h"
#include "platform/threads/baton.h"

namespace tolvane {
namespace {

class ServerLogTest : public ::testing::Test {
 protected:
  void SetUp() override { context_.SetFolder(temp_.path()); }

  // Opens a server database with its tables and hands it to the context.
  void OpenDatabase() {
    auto db = OpenServerDatabase(context_);
    ASSERT_TRUE(db);
    context_.SetDatabase(db);
    EnsureServerTables(context_, *db);
  }
  std::string LogFile() { return files::ReadFile(temp_ / "log.txt").value_or("<missing>"); }
  // The `Message` of each LogMessages row, joined by "|".
  std::string Rows() {
    auto rows = context_.db()->SelectSQL("SELECT Message FROM LogMessages ORDER BY rowid");
    std::string out;
    for (bool first = true; rows && !rows->AfterLastRow(); rows->MoveNext(), first = false) {
      if (!first) out += '|';
      out += rows->ColumnText(0);
    }
    return out;
  }

  files::TempFolder temp_{"server_log_test"};
  ServerContext context_;
  // Log calls need the baton; tests that wait for the writer let it go meanwhile. Declared last,
  // so that it is released before the context ends (the writer may wait for it).
  BatonHolder hold_;
};

TEST_F(ServerLogTest, LinesReachTheFileAndOnRequestTheDatabase) {
  context_.WriteLog("before the database", true);
  OpenDatabase();
  const std::string before = LogFile();
  context_.WriteLog("file only", false);
  context_.WriteLog("both", true);
  context_.WriteLog("", true);
  context_.WriteLog("two\r\nlines", true);
  context_.WriteLog("\xE4", false);  // ISO 8859-1 becomes UTF-8
  EXPECT_EQ(before.substr(0, 21), "before the database\r\n");
  EXPECT_EQ(LogFile().substr(before.size()),
            "file only\r\nboth\r\n\r\ntwo\r\nlines\r\n\xC3\xA4\r\n");
  EXPECT_EQ(Rows(), "both||two\r\nlines");
  auto stamp = context_.db()->SelectSQL("SELECT Timestamp FROM LogMessages");
  EXPECT_TRUE(DateTime::Parse(stamp->ColumnText(0)).has_value());
}

// With the writer, lines reach the file and the rows the database in the order they were
// logged, a few milliseconds later without anyone's help, or at once on FlushLog.
TEST_F(ServerLogTest, TheWriterWritesQueuedLinesInOrder) {
  OpenDatabase();
  context_.StartLogWriter();
  std::string expected_file = LogFile(), expected_rows;
  for (int i = 0; i < 50; ++i) {
    const std::string line = "line " + std::to_string(i);
    context_.WriteLog(line, i % 3 != 0);
    expected_file += line + "\r\n";
    if (i % 3 != 0) expected_rows += (expected_rows.empty() ? "" : "|") + line;
  }
  {
    BatonReleaser let_the_writer_write;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (LogFile() != expected_file && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(LogFile(), expected_file);
  EXPECT_EQ(Rows(), expected_rows);
  context_.WriteLog("flushed", true);
  context_.FlushLog();
  EXPECT_TRUE(LogFile().ends_with("flushed\r\n"));
  EXPECT_TRUE(Rows().ends_with("|flushed"));
}

TEST_F(ServerLogTest, QueuedLinesAreWrittenWhenTheContextEnds) {
  files::TempFolder folder{"server_log_end"};
  {
    BatonReleaser release;  // an ending context waits for its writer, which may want the baton
    ServerContext context;
    {
      BatonHolder hold;  // the writer cannot write meanwhile
      context.SetFolder(folder.path());
      context.StartLogWriter();
      context.WriteLog("last words", false);
    }
    // The context ends at once: what the writer has not written yet, the end writes.
  }
  EXPECT_EQ(files::ReadFile(folder / "log.txt"), "last words\r\n");
}

TEST_F(ServerLogTest, AFailedInsertIsRolledBackSilently) {
  OpenDatabase();
  ASSERT_TRUE(context_.db()->ExecuteSQL("DROP TABLE LogMessages"));
  context_.WriteLog("still in the file", true);
  EXPECT_NE(LogFile().find("still in the file\r\n"), std::string::npos);
  EXPECT_EQ(LogFile().find("Database Error"), std::string::npos);
}

TEST_F(ServerLogTest, AFileThatCannotBeOpenedLosesLinesUntilItCan) {
  context_.SetFolder(temp_ / "later");
  context_.WriteLog("lost", false);
  ASSERT_TRUE(files::CreateFolder(temp_ / "later"));
  context_.WriteLog("kept", false);
  EXPECT_EQ(files::ReadFile(temp_ / "later" / "log.txt"), "kept\r\n");
}

TEST_F(ServerLogTest, WithoutAFolderNothingIsWrittenAndNothingRaised) {
  ServerContext empty;
  EXPECT_NO_THROW(empty.WriteLog("nowhere", true));
}

TEST_F(ServerLogTest, ExceptionsGiveFiveLinesTwoRowsAndARecord) {
  OpenDatabase();
  ExceptionReport report{"NilObjectException", "bad\nthing", 7, {"Frame1", "Frame2"}};
  SessionReport session{"anna", "10.0.0.2", std::nullopt};
  const size_t before = LogFile().size();
  context_.LogException(report, &session);
  const std::string lines = LogFile().substr(before);
  EXPECT_EQ(lines.substr(0, lines.find("Timestamp: ")),
            "UnhandledException: NilObjectException\r\nErrorMessage: bad\\nthing\r\n"
            "ErrorNumber: 7\r\nStack: Frame1\r\nFrame2\r\n");
  EXPECT_NE(Rows().find("UnhandledException: NilObjectException|Timestamp: "), std::string::npos);
  auto row = context_.db()->SelectSQL("SELECT * FROM Exceptions");
  ASSERT_EQ(row->RowCount(), 1u);
  EXPECT_EQ(row->ColumnText("ErrorMessage"), "bad\nthing");
  EXPECT_EQ(row->ColumnText("Stack"), "Frame1\r\nFrame2");
  EXPECT_EQ(row->ColumnInteger("ErrorNumber"), 7);
  EXPECT_EQ(row->ColumnText("Login"), "anna");
  EXPECT_EQ(row->ColumnText("IP"), "10.0.0.2");
  EXPECT_EQ(row->ColumnText("CurrentPage"), "");
  EXPECT_EQ(row->ColumnText("Browser"), "?");
  EXPECT_EQ(row->ColumnText("Platform"), "?");
  EXPECT_EQ("Timestamp: " + row->ColumnText("Timestamp"),
            lines.substr(lines.find("Timestamp: "), 30));
  EXPECT_EQ(lines.find("Database Error"), std::string::npos) << "a missing transaction is no error";
}

TEST_F(ServerLogTest, ExceptionsWithoutSessionOrDatabase) {
  context_.LogException(ExceptionReport::Of(KeyNotFoundError("k")), nullptr);
  EXPECT_EQ(LogFile().substr(0, LogFile().find("Timestamp: ")),
            "UnhandledException: KeyNotFoundException\r\nErrorMessage: k\r\nErrorNumber: 0\r\n"
            "Stack: \r\n");
  OpenDatabase();
  context_.LogException(ExceptionReport{"E", "m", 0, {}}, nullptr);
  auto row = context_.db()->SelectSQL(
      "SELECT Login IS NULL, Login, IP, CurrentPage, Browser, Platform, Stack FROM Exceptions");
  ASSERT_EQ(row->RowCount(), 1u);
  EXPECT_EQ(row->ColumnInteger(0), 0) << "empty texts, not NULL";
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(row->ColumnText(i), "") << i;
}

TEST_F(ServerLogTest, AFailedExceptionInsertIsLogged) {
  OpenDatabase();
  ASSERT_TRUE(context_.db()->ExecuteSQL("DROP TABLE Exceptions"));
  ASSERT_TRUE(
      context_.db()->ExecuteSQL("CREATE TABLE Exceptions (ExceptionType NOT NULL CHECK (0), "
                                "Timestamp, ErrorMessage, ErrorNumber, Stack, Login, IP, "
                                "CurrentPage, Browser, Platform)"));
  context_.LogException(ExceptionReport{"E", "m", 0, {}}, nullptr);
  EXPECT_NE(LogFile().find("Database Error: CHECK constraint failed"), std::string::npos);
  EXPECT_NE(Rows().find("Database Error: CHECK constraint failed"), std::string::npos);
}

// "log.txt" is appended to through the context's file system: a failed write loses its own
// lines, and the file stays in use for the next ones.
TEST_F(ServerLogTest, AFailedAppendLosesOnlyItsOwnLines) {
  using Operation = files::FaultInjectingFileSystem::Operation;
  files::FaultInjectingFileSystem faulty;
  ServerContext context(faulty);
  context.SetFolder(temp_.path());
  context.WriteLog("first", false);
  faulty.FailNth(Operation::kWrite, "log.txt", 1);
  context.WriteLog("lost", false);
  context.WriteLog("second", false);
  faulty.FailNth(Operation::kWrite, "log.txt", 1, /*and_later=*/true, ENOSPC);  // a full disk
  context.WriteLog("lost too", false);
  context.WriteLog("and this", false);
  faulty.ClearFaults();
  context.WriteLog("third", false);
  EXPECT_EQ(LogFile(), "first\r\nsecond\r\nthird\r\n");
  // Each failed append is followed by cutting the file back to where it ended, a write as well,
  // which the full disk fails too.
  EXPECT_EQ(faulty.FailedOperations(), std::vector<std::string>(5, "write of log.txt"));
}

// A disk that fills in the middle of a batch takes the part of it that was written, so that no
// line is cut and none glued to the next. The file-size limit makes the write stop part way, as
// a full disk does.
TEST_F(ServerLogTest, ADiskFullPartWayLeavesNoCutLine) {
  context_.WriteLog("before", false);
  const uint64_t size = LogFile().size();
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit limit{}, kept{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &kept), 0);
  limit = kept;
  limit.rlim_cur = size + 10;  // room for part of the next line only
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  context_.WriteLog("a line longer than the room that is left", false);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &kept), 0);
  sigaction(SIGXFSZ, &old, nullptr);
  context_.WriteLog("after", false);
  EXPECT_EQ(LogFile(), "before\r\nafter\r\n");
}

}  // namespace
}  // namespace tolvane
