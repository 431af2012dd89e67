#include "foundation/server_log_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/server_database.h"
#include "platform/files/files.h"
#include "platform/files/temp_folder.h"
#include "platform/threads/baton.h"

namespace tolvane {
namespace {

constexpr char kA[] = "10.0.0.1";
constexpr char kB[] = "10.0.0.2";

class ClientWriteBudgetTest : public ::testing::Test {
 protected:
  double now_ = 1000;
  ClientWriteBudget budget_{[this] { return now_; }, 100};
};

TEST_F(ClientWriteBudgetTest, WritesFitUntilTheBudgetThenEverythingWaitsForTheNextMinute) {
  EXPECT_TRUE(budget_.Charge(kA, 60));
  EXPECT_TRUE(budget_.Charge(kA, 40));  // exactly the budget
  EXPECT_FALSE(budget_.Charge(kA, 1));
  now_ += 30;
  EXPECT_FALSE(budget_.Charge(kA, 1)) << "once over, small writes are left out too";
  EXPECT_TRUE(budget_.Charge(kB, 100)) << "other addresses have budgets of their own";
  EXPECT_TRUE(budget_.TakeSummaries().empty()) << "the minute is not over";

  now_ += 30;  // the minute that began with the first write is over
  EXPECT_TRUE(budget_.Charge(kA, 100));
  EXPECT_EQ(budget_.TakeSummaries(),
            std::vector<std::string>{"Left out 2 log lines and reports from 10.0.0.1 without "
                                     "login (over 100 bytes a minute)"});
  EXPECT_TRUE(budget_.TakeSummaries().empty()) << "each summary is given once";
}

TEST_F(ClientWriteBudgetTest, QuietAddressesGetTheirSummariesAMinuteAfterTheFirstLeftOut) {
  EXPECT_TRUE(budget_.Charge(kA, 90));
  now_ += 10;
  EXPECT_FALSE(budget_.Charge(kA, 20));   // too large for what is left
  EXPECT_FALSE(budget_.Charge(kB, 500));  // larger than a whole budget
  EXPECT_FALSE(budget_.Charge(kB, 1));
  now_ += 59.9;
  EXPECT_TRUE(budget_.TakeSummaries().empty());
  now_ += 0.1;
  std::vector<std::string> summaries = budget_.TakeSummaries();
  std::sort(summaries.begin(), summaries.end());
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_TRUE(summaries[0].starts_with("Left out 1 log line or report from 10.0.0.1 "));
  EXPECT_TRUE(summaries[1].starts_with("Left out 2 log lines and reports from 10.0.0.2 "));
  EXPECT_TRUE(budget_.Charge(kA, 1));
  EXPECT_TRUE(budget_.Charge(kB, 1));
}

// Many addresses, each within its own budget, together reach the budget of all: then writes of
// every address are left out until that minute is over, and one line counts them.
TEST_F(ClientWriteBudgetTest, AllAddressesTogetherStayWithinTheBudgetOfAll) {
  ClientWriteBudget budget{[this] { return now_; }, 100, 250};
  struct Step {
    double after;  // seconds after the step before
    const char* address;
    int64_t bytes;
    bool fits;
  } steps[] = {
      {0, "10.0.1.1", 100, true}, {1, "10.0.1.2", 100, true},
      {1, "10.0.1.3", 50, true},   // 250: the budget of all is used
      {1, "10.0.1.3", 1, false},   // within its own budget, over that of all
      {1, "10.0.1.4", 1, false},   // a new address too
      {1, "10.0.1.1", 1, false},   // over its own budget
      {30, "10.0.1.5", 0, false},  // nothing fits until the minute of all is over
  };
  for (const Step& s : steps) {
    now_ += s.after;
    EXPECT_EQ(budget.Charge(s.address, s.bytes), s.fits) << s.address << " at " << now_;
  }
  EXPECT_TRUE(budget.TakeSummaries().empty());
  now_ = 1000 + 60;  // the minute of all began at 1000
  std::vector<std::string> summaries = budget.TakeSummaries();
  EXPECT_EQ(summaries, std::vector<std::string>{"Left out 3 log lines and reports from all "
                                                "addresses together without login (over 250 "
                                                "bytes a minute)"});
  now_ = 1005 + 60;  // a minute after 10.0.1.1's first left-out write
  EXPECT_EQ(budget.TakeSummaries(),
            std::vector<std::string>{"Left out 1 log line or report from 10.0.1.1 without login "
                                     "(over 100 bytes a minute)"});
  // A new minute of all: the addresses left out for it lost nothing of their own budgets.
  EXPECT_TRUE(budget.Charge("10.0.1.4", 100));
  EXPECT_TRUE(budget.Charge("10.0.1.5", 100));
  EXPECT_FALSE(budget.Charge("10.0.1.6", 51));
}

// Lines logged while one request is answered, seen from the log file and LogMessages.
class ClientLogScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_.SetFolder(temp_.path());
    auto db = OpenServerDatabase(context_);
    ASSERT_TRUE(db);
    context_.SetDatabase(db);
    EnsureServerTables(context_, *db);
    context_.FlushLog();
    start_ = files::ReadFile(temp_ / "log.txt").value_or("").size();
    ASSERT_TRUE(db->ExecuteSQL("DELETE FROM LogMessages"));
  }
  // What the log file holds since SetUp.
  std::string Log() {
    context_.FlushLog();
    return files::ReadFile(temp_ / "log.txt").value_or("").substr(start_);
  }
  int64_t Rows() {
    auto rows = context_.db()->SelectSQL("SELECT COUNT(*) FROM LogMessages");
    return rows->ColumnInteger(0);
  }
  // One request from `address` that logs `lines` (one row each), signed in after `signed_in_at`
  // of them when that is not negative.
  void Request(const std::string& address, const std::vector<std::string>& lines,
               int signed_in_at = -1) {
    ClientLogScope scope(address, context_, budget_);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (static_cast<int>(i) == signed_in_at) ClientLogScope::Authenticated();
      context_.WriteLog(lines[i], true);
    }
    if (static_cast<int>(lines.size()) == signed_in_at) ClientLogScope::Authenticated();
  }

  BatonHolder hold_;  // as a request's handler
  files::TempFolder temp_{"server_log_budget_test"};
  ServerContext context_;
  double now_ = 50;
  // A line of n characters with its row costs 2n + 2 + kRowOverhead.
  ClientWriteBudget budget_{[this] { return now_; }, 3 * (2 * 10 + 2 + 40)};
  size_t start_ = 0;
};

TEST_F(ClientLogScopeTest, SignedInRequestsAreLoggedInFullAndInOrder) {
  const std::vector<std::string> lines = {"api called", "0123456789", "abcdefghij"};
  for (int at : {0, 1, 3}) {  // before, between and after the lines
    for (int i = 0; i < 5; ++i) Request(kA, lines, at);
  }
  std::string expected;
  for (int i = 0; i < 15; ++i) expected += "api called\r\n0123456789\r\nabcdefghij\r\n";
  EXPECT_EQ(Log(), expected);
  EXPECT_EQ(Rows(), 45);
}

TEST_F(ClientLogScopeTest, RequestsWithoutLoginStopAtTheBudgetAndASummarySaysHowMany) {
  Request(kA, {"0123456789", "0123456789"});
  Request(kA, {"0123456789", "0123456789"});  // the second line is over
  Request(kA, {"0123456789"});
  Request(kB, {"other one1"});
  Request(kA, {"signed in!"}, 0);  // a signed-in request of the same address is not charged
  EXPECT_EQ(Log(), "0123456789\r\n0123456789\r\n0123456789\r\nother one1\r\nsigned in!\r\n");
  EXPECT_EQ(Rows(), 5);

  now_ += 60;
  Request(kA, {"next minut"});
  EXPECT_EQ(Log().substr(60),
            "next minut\r\nLeft out 2 log lines and reports from 10.0.0.1 without login (over "
            "186 bytes a minute)\r\n");
  EXPECT_EQ(Rows(), 7);
}

TEST_F(ClientLogScopeTest, KeptLinesAreWrittenInTheirPlaceWhateverTheBudget) {
  for (int i = 0; i < 3; ++i) {
    ClientLogScope scope(kA, context_, budget_);
    context_.WriteLog("0123456789", true);
    if (i == 2) context_.WriteLog("kept", true, ClientCharge::kKept);
    context_.WriteLog("9876543210", false);
  }
  EXPECT_EQ(Log(), "0123456789\r\n9876543210\r\n0123456789\r\n9876543210\r\nkept\r\n");
}

TEST_F(ClientLogScopeTest, RecordsAreChargedUnlessSignedIn) {
  {
    ClientLogScope scope(kA, context_, budget_);
    EXPECT_TRUE(scope.Charge(150));
    EXPECT_FALSE(scope.Charge(150));
    context_.WriteLog("left out", true);
  }
  {
    ClientLogScope scope(kA, context_, budget_);
    ClientLogScope::Authenticated();
    EXPECT_TRUE(scope.Charge(150));
  }
  EXPECT_EQ(Log(), "");
}

TEST_F(ClientLogScopeTest, LinesOutsideAScopeOrForAnotherContextAreNotHeld) {
  ServerContext other;
  files::TempFolder other_folder{"server_log_budget_other"};
  other.SetFolder(other_folder.path());
  {
    ClientLogScope scope(kA, context_, budget_);
    other.WriteLog("other context", false);
    EXPECT_EQ(files::ReadFile(other_folder / "log.txt"), "other context\r\n");
    context_.WriteLog("held", false);
    EXPECT_EQ(Log(), "");
  }
  context_.WriteLog("outside", false);
  EXPECT_EQ(Log(), "held\r\noutside\r\n");
}

}  // namespace
}  // namespace tolvane
