#include "foundation/well_known_password.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/server_database.h"
#include "foundation/server_log.h"
#include "platform/files/temp_folder.h"
#include "platform/threads/baton.h"

namespace tolvane {
namespace {

using Logins = std::vector<std::string>;

class WellKnownPasswordTest : public testing::Test {
 protected:
  WellKnownPasswordTest() {
    BatonHolder hold;
    accounts_.ResetForTesting();
    context_.SetFolder(folder_.path());
    db_ = OpenServerDatabase(context_);
    EXPECT_TRUE(CreateUser(context_, *db_, "older", "Kelpy", true));
    EXPECT_TRUE(CreateUser(context_, *db_, "viewer", "Kelpy", false));
    EXPECT_TRUE(CreateUser(context_, *db_, "kelpy-like", "kelpy", true));
    EXPECT_TRUE(CreateUser(context_, *db_, "switched-off", "Kelpy", true));
    Sql("UPDATE Users SET Disabled = 1 WHERE Login = 'switched-off'");
  }
  ~WellKnownPasswordTest() override {
    BatonHolder hold;
    db_.reset();
  }
  void Sql(const std::string& statement) {
    ASSERT_TRUE(db_->ExecuteSQL(statement)) << db_->ErrorMessage();
  }
  std::string Digest(const std::string& login) {
    auto rows = db_->SelectSQL("SELECT PasswordHash FROM Users WHERE Login = '" + login + "'");
    return rows && !rows->AfterLastRow() ? rows->ColumnText(0) : "";
  }

  files::TempFolder folder_{"well-known"};
  ServerContext context_;
  std::shared_ptr<sqlite::Database> db_;
  WellKnownPasswordAccounts accounts_;
};

// The start finds every account that can log in with it, whatever its right; letter case counts.
TEST_F(WellKnownPasswordTest, ScanFindsTheAccountsThatCanLogInWithIt) {
  BatonHolder hold;
  EXPECT_EQ(accounts_.Scan(*db_), (Logins{"older", "viewer"}));
  EXPECT_EQ(accounts_.Current(*db_), (Logins{"older", "viewer"}));
}

// Any change of the stored digest, and an account that can no longer log in, end the warning;
// a login with another password ends it at once, one with the password starts it.
TEST_F(WellKnownPasswordTest, TheSetFollowsLoginsAndTheStoredDigests) {
  BatonHolder hold;
  accounts_.Scan(*db_);
  Sql("UPDATE Users SET PasswordHash = 'CHANGED' WHERE Login = 'older'");
  Sql("UPDATE Users SET Deleted = 1 WHERE Login = 'viewer'");
  EXPECT_EQ(accounts_.Current(*db_), Logins{});

  Sql("UPDATE Users SET Disabled = 0 WHERE Login = 'switched-off'");
  EXPECT_TRUE(accounts_.NoteLogin("switched-off", Digest("switched-off"), "Kelpy"));
  EXPECT_FALSE(accounts_.NoteLogin("kelpy-like", Digest("kelpy-like"), "kelpy"));
  EXPECT_EQ(accounts_.Current(*db_), Logins{"switched-off"});
  EXPECT_FALSE(accounts_.NoteLogin("switched-off", Digest("switched-off"), "a new one"));
  EXPECT_EQ(accounts_.Current(*db_), Logins{});
}

TEST(WellKnownPasswordText, NamesTheAccountsAndHowToChangeIt) {
  const std::string one = WellKnownPasswordWarning({"Admin"});
  EXPECT_EQ(one.substr(0, 22), "The account Admin has ");
  EXPECT_NE(one.find("Users page (select it, Edit)."), std::string::npos) << one;
  // Login names come from the database and are escaped like any text in a log line.
  EXPECT_EQ(WellKnownPasswordWarning({"a", "b\n", "c"}).substr(0, 35),
            "The accounts a, b\\n and c have the ");
}

}  // namespace
}  // namespace tolvane
