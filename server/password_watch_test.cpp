#include "server/password_watch.h"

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

// The server's connection and a second one to the same file, as the command line's reset opens.
class PasswordChangesTest : public testing::Test {
 protected:
  PasswordChangesTest() {
    BatonHolder hold;
    context_.SetFolder(folder_.path());
    server_ = OpenServerDatabase(context_);
    other_ = std::make_unique<sqlite::Database>(ServerDatabaseFile(context_));
    EXPECT_TRUE(other_->Connect());
    for (const char* login : {"alice", "bobby"})
      EXPECT_TRUE(CreateUser(context_, *server_, login, "first-pass", true));
  }
  ~PasswordChangesTest() override {
    BatonHolder hold;
    other_.reset();
    server_.reset();
  }

  static void NewDigest(sqlite::Database& db, const std::string& login) {
    ASSERT_TRUE(db.ExecuteSQL(
        "UPDATE Users SET PasswordHash = hex(randomblob(64)) WHERE Login = '" + login + "'"))
        << db.ErrorMessage();
  }
  // The logins Poll reports.
  std::vector<std::string> Poll(bool changed_here = false) {
    BatonHolder hold;
    std::vector<std::string> logins;
    for (const auto& account : changes_.Poll(*server_, changed_here))
      logins.push_back(account.login);
    return logins;
  }

  files::TempFolder folder_{"password-changes"};
  ServerContext context_;
  std::shared_ptr<sqlite::Database> server_;
  std::unique_ptr<sqlite::Database> other_;
  PasswordChanges changes_;
};

using Logins = std::vector<std::string>;

TEST_F(PasswordChangesTest, ReportsDigestsChangedThroughAnotherConnectionOnce) {
  NewDigest(*other_, "alice");
  EXPECT_EQ(Poll(), Logins{}) << "the first poll only notes the digests";
  NewDigest(*other_, "Admin");
  NewDigest(*other_, "bobby");
  EXPECT_EQ(Poll(), (Logins{"Admin", "bobby"}));
  EXPECT_EQ(Poll(), Logins{});
  // Another connection's write that changes no digest, and a new account, report nothing.
  ASSERT_TRUE(other_->ExecuteSQL("UPDATE Users SET Disabled = 1 WHERE Login = 'alice'"));
  ASSERT_TRUE(
      other_->ExecuteSQL("INSERT INTO Users (Login, PasswordHash) VALUES ('carol', 'ABCD')"));
  EXPECT_EQ(Poll(), Logins{});
}

// The users page's changes go through the server's connection and follow their own rule; they
// must not be taken for changes from outside at the next one from outside.
TEST_F(PasswordChangesTest, ChangesOfTheServersOwnConnectionAreTakenAsTheyAre) {
  EXPECT_EQ(Poll(), Logins{});
  NewDigest(*server_, "alice");
  EXPECT_EQ(Poll(), Logins{}) << "no other connection committed";
  EXPECT_EQ(Poll(/*changed_here=*/true), Logins{});
  NewDigest(*other_, "bobby");
  EXPECT_EQ(Poll(), Logins{"bobby"});
}

}  // namespace
}  // namespace tolvane
