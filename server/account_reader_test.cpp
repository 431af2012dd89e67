#include "server/account_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/server_database.h"
#include "foundation/server_log.h"
#include "platform/files/temp_folder.h"
#include "platform/threads/baton.h"

namespace tolvane {
namespace {

// A server database with a few accounts, as the opening makes it.
class AccountReaderTest : public testing::Test {
 protected:
  AccountReaderTest() {
    BatonHolder hold;
    context_.SetFolder(folder_.path());
    db_ = OpenServerDatabase(context_);
    for (int i = 0; i < kAccounts; ++i)
      EXPECT_TRUE(CreateUser(context_, *db_, Login(i), "pass" + std::to_string(i), i % 2 == 0));
    reader_.Open(ServerDatabaseFile(context_));
  }
  ~AccountReaderTest() override {
    BatonHolder hold;
    db_.reset();
  }
  static std::string Login(int i) { return "user" + std::to_string(i); }

  static constexpr int kAccounts = 16;
  files::TempFolder folder_{"account-reader"};
  ServerContext context_;
  std::shared_ptr<sqlite::Database> db_;
  AccountReader reader_;
};

// Logins on many threads at once each find their own account (or none), and the connections
// they open stay within the bound.
TEST_F(AccountReaderTest, QueriesOnManyThreadsFindTheirOwnAccountsWithinTheBound) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3 * static_cast<int>(AccountReader::MaxConnections()); ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 200; ++n) {
        const int i = (t + n) % (kAccounts + 1);  // kAccounts: no such account
        std::optional<AccountReader::Answer> answer = reader_.Find(Login(i));
        const bool right = answer && answer->found == (i < kAccounts) &&
                           (i == kAccounts || (answer->row.login == Login(i) &&
                                               answer->row.admin == (i % 2 == 0)));
        wrong += !right;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(reader_.OpenConnectionsForTesting(), 1u);
  EXPECT_LE(reader_.OpenConnectionsForTesting(), AccountReader::MaxConnections());
}

// What the shared connection commits is read at the next query, a new file closes the earlier
// one's connections, and a reader pointed at no file (or at a file that is not there) answers
// nothing rather than creating one.
TEST_F(AccountReaderTest, SeesCommittedChangesFollowsItsFileAndNeverCreatesOne) {
  ASSERT_TRUE(reader_.Find("newcomer") && !reader_.Find("newcomer")->found);
  {
    BatonHolder hold;
    ASSERT_TRUE(CreateUser(context_, *db_, "newcomer", "secret", false));
  }
  std::optional<AccountReader::Answer> answer = reader_.Find("newcomer");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->found);
  std::optional<std::string> digests = reader_.PasswordDigests();
  ASSERT_TRUE(digests);
  EXPECT_EQ(std::count(digests->begin(), digests->end(), '\n'), kAccounts + 2);  // and Admin

  // A query under way when the file changes closes its connection when it ends; none of the
  // earlier file's stays counted.
  reader_.Open(ServerDatabaseFile(context_));
  EXPECT_EQ(reader_.OpenConnectionsForTesting(), 0u);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this] {
      for (int n = 0; n < 200; ++n) EXPECT_TRUE(reader_.Find(Login(n % kAccounts)));
    });
  }
  for (int n = 0; n < 20; ++n) reader_.Open(ServerDatabaseFile(context_));
  for (std::thread& thread : threads) thread.join();
  reader_.Open(ServerDatabaseFile(context_));
  EXPECT_EQ(reader_.OpenConnectionsForTesting(), 0u);

  const std::filesystem::path missing = folder_ / "missing.sqlite";
  reader_.Open(missing);
  EXPECT_FALSE(reader_.Find(Login(0)));
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(reader_.OpenConnectionsForTesting(), 0u);
  reader_.Open({});
  EXPECT_FALSE(reader_.PasswordDigests());
}

}  // namespace
}  // namespace tolvane
