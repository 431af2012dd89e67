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

TEST_F(ResetAdminPasswordTest, RefusesWhatThePortalRefusesAndChangesNothing) {
  ASSERT_EQ(Reset("kept-pass"), 0);
  // The portal's rule for a new password (users page).
  for (const char* input : {"", "\n", "abc\n", " leading-blank\n", "trailing-blank \n"}) {
    EXPECT_EQ(Reset(input), 1) << input;
    EXPECT_NE(err_.str().find("at least 4 characters"), std::string::npos) << input;
    EXPECT_EQ(out_.str(), "") << input;
  }
  EXPECT_TRUE(HasPassword("kept-pass"));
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
