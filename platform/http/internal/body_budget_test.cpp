/*
 * Tests the admission rules one case at a time with fixed held amounts, then drives a BodyBudget
 * through takes, a forced take and gives for three principals.
 */
#include "platform/http/internal/body_budget.h"

#include <gtest/gtest.h>

namespace tolvane::http::internal {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

TEST(BodyShares, GiveEachPrincipalItsShareOfWhatIsContended) {
  // The defaults: 256 MiB, of which strangers 64 MiB (16 MiB a network); an account 64 MiB
  // outside the reserve of 64 MiB, which accounts holding under 8 MiB may use.
  const BodyShares shares(256 * kMiB, 64 * kMiB);
  struct Case {
    const char* what;
    bool account;
    BodyHeld held;  // all, strangers, the asker's
    uint64_t more;
    bool admitted;
  };
  // Worked example, "under its floor": all is 192 MiB, which equals common, so 192 + 8 fails the
  // share test; the asker's 0 + 8 MiB fits its 8 MiB floor and 200 fits 256, so it is admitted. In
  // the forced-beyond case, all 300 MiB exceeds every limit, so within fails.
  const Case cases[] = {
      {"a stranger within every share", false, {0, 0, 0}, 4 * kMiB, true},
      {"a stranger's network at its share", false, {16 * kMiB, 16 * kMiB, 16 * kMiB}, 1, false},
      {"strangers at theirs, a new network", false, {64 * kMiB, 64 * kMiB, 0}, 1, false},
      {"strangers below theirs, a new network", false, {60 * kMiB, 60 * kMiB, 0}, 4 * kMiB, true},
      {"a stranger when accounts fill all but the reserve",
       false,
       {192 * kMiB, 0, 0},
       1,
       false},
      {"an account beside strangers holding theirs", true, {64 * kMiB, 64 * kMiB, 0}, 4 * kMiB,
       true},
      {"an account at its share", true, {64 * kMiB, 0, 64 * kMiB}, 1, false},
      {"an account up to its share", true, {100 * kMiB, 0, 60 * kMiB}, 4 * kMiB, true},
      {"an account under its floor draws on the reserve", true, {192 * kMiB, 64 * kMiB, 0},
       8 * kMiB, true},
      {"an account at its floor does not", true, {192 * kMiB, 64 * kMiB, 8 * kMiB}, 1, false},
      {"nobody beyond the whole", true, {256 * kMiB, 64 * kMiB, 0}, 1, false},
      {"a charge forced beyond a share admits no more", true, {300 * kMiB, 0, 0}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BodySharesAdmit(shares, c.account, c.held, c.more), c.admitted);
  }
}

TEST(BodyBudget, CountsEachPrincipalApartAndGivesBack) {
  BodyBudget budget(256 * kMiB, 64 * kMiB);
  const BodyBudget::Principal worker{true, "WORKER"}, admin{true, "ADMIN"};
  const BodyBudget::Principal stranger{false, "10.0.0.0/24"};
  // Sixteen takes of 4 MiB fill the account's 64 MiB share exactly; the seventeenth is refused.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(budget.Take(worker, 4 * kMiB, false), true) << i;
  EXPECT_FALSE(budget.Take(worker, 4 * kMiB, false)) << "one account's share is full";
  // Forced, the take succeeds past the share and is still counted.
  EXPECT_TRUE(budget.Take(worker, 16 * 1024, /*forced=*/true));
  // Four takes of 4 MiB fill one network's 16 MiB; the fifth is refused.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(budget.Take(stranger, 4 * kMiB, false)) << i;
  EXPECT_FALSE(budget.Take(stranger, 4 * kMiB, false));
  // The admin's own share is empty and the total (about 80 MiB) is far below the 192 MiB outside
  // the reserve.
  EXPECT_TRUE(budget.Take(admin, 37 * 1024, false));
  EXPECT_EQ(budget.held(), 80 * kMiB + 16 * 1024 + 37 * 1024);
  budget.Give(worker, 64 * kMiB + 16 * 1024);
  budget.Give(stranger, 16 * kMiB);
  budget.Give(admin, 37 * 1024);
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(budget.HeldBy(worker), 0u);
  // After everything is given back, the network's erased entry starts again from zero.
  EXPECT_TRUE(budget.Take(stranger, 4 * kMiB, false));
}

}  // namespace
}  // namespace tolvane::http::internal
