#include "server/reset_admin_password.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "foundation/password.h"
#include "foundation/server_database.h"
#include "platform/files/files.h"
#include "platform/files/temp_folder.h"
#include "platform/threads/baton.h"

namespace tolvane {
namespace {

class ResetAdminPasswordTest : public testing::Test {
 protected:
  ResetAdminPasswordTest() {
    BatonHolder hold;
    context_.SetFolder(folder_.path());
    db_ = OpenServerDatabase(context_);  // a new database with its first administrator
  }
  ~ResetAdminPasswordTest() override {
    BatonHolder hold;
    db_.reset();
  }

  // Runs the reset with `input` on standard input; the exit status.
  int Reset(const std::string& input) {
    std::istringstream in(input);
    out_.str("");
    err_.str("");
    return ResetAdminPassword(folder_.path(), in, out_, err_);
  }
  void Sql(const std::string& statement) {
    BatonHolder hold;
    ASSERT_TRUE(db_->ExecuteSQL(statement)) << db_->ErrorMessage();
  }
  // "Admin|Disabled|Deleted" of the account "Admin", "(none)" without one.
  std::string Flags() {
    BatonHolder hold;
    auto rows = db_->SelectSQL(
        "SELECT Admin || '|' || Disabled || '|' || Deleted FROM Users WHERE Login = 'Admin'");
    return rows && !rows->AfterLastRow() ? rows->ColumnText(0) : "(none)";
  }
  // Whether `password` is the stored password of the account "Admin".
  bool HasPassword(const std::string& password) {
    BatonHolder hold;
    auto rows = db_->SelectSQL("SELECT HashSeed, PasswordHash FROM Users WHERE Login = 'Admin'");
    if (!rows || rows->AfterLastRow()) return false;
    return HashPassword(password, rows->ColumnText(0)) == rows->ColumnText(1);
  }

  files::TempFolder folder_{"reset-admin"};
  ServerContext context_;
  std::shared_ptr<sqlite::Database> db_;
  std::ostringstream out_, err_;
};

// Whatever became of the account "Admin", the reset makes it an enabled administrator with the
// new password.
TEST_F(ResetAdminPasswordTest, MakesAdminAnEnabledAdministratorWithTheNewPassword) {
  const struct {
    const char* what;
    const char* change;
  } cases[] = {
      {"as created", ""},
      {"disabled", "UPDATE Users SET Disabled = 1 WHERE Login = 'Admin'"},
      {"without the right", "UPDATE Users SET Admin = 0 WHERE Login = 'Admin'"},
      {"deleted", "UPDATE Users SET Deleted = 1 WHERE Login = 'Admin'"},
      {"renamed away", "UPDATE Users SET Login = 'Boss' WHERE Login = 'Admin'"},
  };
  const std::filesystem::path first_password = InitialPasswordFile(context_);
  ASSERT_TRUE(files::Exists(first_password));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sql("DELETE FROM Users WHERE Login <> 'Admin'");
    if (*c.change) Sql(c.change);
    const std::string password = std::string("new pass ") + c.what;
    ASSERT_EQ(Reset(password + "\n"), 0) << err_.str();
    EXPECT_EQ(Flags(), "1|0|0");
    EXPECT_TRUE(HasPassword(password));
    EXPECT_EQ(err_.str(), "");
    EXPECT_NE(out_.str().find("Admin"), std::string::npos);
    EXPECT_FALSE(files::Exists(first_password)) << "the generated first password is no more";
  }
  // A line end written by a terminal of another system is not part of the password.
  ASSERT_EQ(Reset("crlf-pass\r\n"), 0);
  EXPECT_TRUE(HasPassword("crlf-pass"));

  auto log = files::ReadFile(folder_.path() / "log.txt");
  ASSERT_TRUE(log.has_value());
  EXPECT_NE(log->find("The password of the account Admin was reset from the command line\r\n"),
            std::string::npos);
  EXPECT_EQ(log->find("crlf-pass"), std::string::npos);
}

// What a login could never send, and what the portal's rule refuses, is refused before anything
// is opened; the limits come from what a request header carries (no control character but tab)
// and from kMaxResetPasswordBytes.
TEST_F(ResetAdminPasswordTest, RefusesWhatNoLoginCouldUseAndChangesNothing) {
  const std::string longest(kMaxResetPasswordBytes, 'p');
  const struct {
    const char* what;
    std::string input;
    const char* reason;  // in the message; "" when the password is taken
  } cases[] = {
      {"empty", "", "at least 4 characters"},
      {"empty line", "\n", "at least 4 characters"},
      {"three characters", "abc\n", "at least 4 characters"},
      {"leading blank", " leading-blank\n", "no blank at either end"},
      {"trailing blank", "trailing-blank \n", "no blank at either end"},
      {"NUL inside", std::string("before\0after\n", 13), "control character"},
      {"NUL at the end", std::string("password\0", 9), "control character"},
      {"carriage return inside", "pass\rword\n", "control character"},
      {"escape", "pass\x1bword\n", "control character"},
      {"DEL", "pass\x7fword\n", "control character"},
      {"one byte too long", longest + "p\n", "longer than 1024 bytes"},
      {"ten megabytes without a line end", std::string(10 << 20, 'x'), "longer than 1024 bytes"},
      {"the longest", longest + "\n", ""},
      {"tab inside", "tab\tinside\n", ""},
      {"bytes that are not UTF-8", "caf\xe9-pass\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Reset("kept-pass\n"), 0);
    const int status = Reset(c.input);
    if (*c.reason == '\0') {
      EXPECT_EQ(status, 0) << err_.str();
      std::string password = c.input.substr(0, c.input.find('\n'));
      EXPECT_TRUE(HasPassword(password));
      continue;
    }
    EXPECT_EQ(status, 1);
    EXPECT_NE(err_.str().find(c.reason), std::string::npos) << err_.str();
    EXPECT_NE(err_.str().find("nothing was changed"), std::string::npos) << err_.str();
    EXPECT_EQ(out_.str(), "");
    EXPECT_TRUE(HasPassword("kept-pass"));
  }
}

// The line reaches the log the portal shows, and the remembered portal login and a pending reset
// link of the old password are gone.
TEST_F(ResetAdminPasswordTest, LogsToTheServerDatabaseAndDropsTheRememberedLogin) {
  Sql("UPDATE Users SET LoginSecret = 'remembered', PasswordResetToken = 'link' WHERE Login = "
      "'Admin'");
  Sql("DELETE FROM LogMessages");
  ASSERT_EQ(Reset("fresh-pass\n"), 0) << err_.str();
  BatonHolder hold;
  auto rows = db_->SelectSQL(
      "SELECT (SELECT COUNT(*) FROM LogMessages WHERE Message = 'The password of the account "
      "Admin was reset from the command line'), LoginSecret IS NULL, PasswordResetToken IS NULL "
      "FROM Users WHERE Login = 'Admin'");
  ASSERT_TRUE(rows && !rows->AfterLastRow());
  EXPECT_EQ(rows->ColumnInteger(0), 1);
  EXPECT_EQ(rows->ColumnInteger(1), 1);
  EXPECT_EQ(rows->ColumnInteger(2), 1);
}

TEST_F(ResetAdminPasswordTest, AFolderWithoutServerDatabaseGetsNone) {
  files::TempFolder empty{"reset-admin-empty"};
  std::istringstream in("a-new-pass\n");
  EXPECT_EQ(ResetAdminPassword(empty.path(), in, out_, err_), 1);
  EXPECT_NE(err_.str().find("no server database"), std::string::npos);
  EXPECT_FALSE(files::Exists(empty.path() / "tolvaneserver.sqlite"));
}

}  // namespace
}  // namespace tolvane
