#include "platform/net/answer_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::net {
namespace {

// A query at `at` seconds from `address`, and whether it may be answered.
struct Step {
  double at;
  std::string address;
  bool answered;
};

struct Case {
  const char* what;
  AnswerLimits limits;
  std::vector<Step> steps;
  std::vector<std::string> own_networks = {};
};

// `count` queries from `address` at `at`, the first `answered` of them answered.
std::vector<Step> Burst(double at, const std::string& address, int count, int answered) {
  std::vector<Step> steps;
  for (int i = 0; i < count; ++i) steps.push_back({at, address, i < answered});
  return steps;
}

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> steps;
  for (const auto& part : parts) steps.insert(steps.end(), part.begin(), part.end());
  return steps;
}

TEST(AnswerBudget, BoundsAnswersPerAddressAndInAllKeepingSomeForNewAddresses) {
  const AnswerLimits small{
      .per_address = 3, .per_second = 6, .kept_for_new = 2, .new_after_seconds = 10};
  const Case cases[] = {
      {"one address: a few a second, more once its second is over", AnswerLimits(),
       Join({Burst(100, "a", 10, 3), Burst(100.9, "a", 1, 0), Burst(101.05, "a", 4, 3)})},
      {"one address's flood leaves every other address its share", AnswerLimits(),
       Join({Burst(100, "a", 50, 3), Burst(100.1, "b", 5, 3), Burst(100.2, "a", 5, 0)})},
      {"known addresses stop short of the whole, a new one takes what is kept", small,
       Join({Burst(100, "a", 1, 1), Burst(100, "b", 1, 1), Burst(100, "c", 1, 1),
             Burst(100, "d", 1, 1),
             // Four answered in this second: known addresses may have no more.
             Burst(100.1, "a", 1, 0), Burst(100.1, "b", 1, 0),
             // New ones get the two kept, then nobody gets more.
             Burst(100.2, "e", 1, 1), Burst(100.2, "f", 1, 1), Burst(100.3, "g", 1, 0),
             Burst(100.3, "a", 1, 0),
             // The next second starts afresh.
             Burst(101.1, "a", 1, 1), Burst(101.1, "g", 1, 1)})},
      {"an address refused for want of budget is no newcomer the next time", small,
       Join({Burst(100, "a", 1, 1), Burst(100, "b", 1, 1), Burst(100, "c", 1, 1),
             Burst(100, "d", 1, 1), Burst(100.1, "e", 1, 1), Burst(100.1, "f", 1, 1),
             Burst(100.2, "g", 1, 0),
             // The next second: four for known addresses, and "g" is one of them.
             Burst(101.1, "a", 1, 1), Burst(101.1, "b", 1, 1), Burst(101.1, "c", 1, 1),
             Burst(101.1, "d", 1, 1), Burst(101.2, "g", 1, 0), Burst(101.2, "h", 1, 1)})},
      {"an address heard from long ago counts as new again", small,
       Join({Burst(100, "a", 1, 1), Burst(110.5, "b", 1, 1), Burst(110.5, "c", 1, 1),
             Burst(110.5, "d", 1, 1), Burst(110.5, "e", 1, 1),
             // "b" asked this second and is stopped; "a" asked ten seconds before and takes
             // one of the two kept.
             Burst(110.6, "b", 1, 0), Burst(110.6, "a", 1, 1), Burst(110.6, "f", 1, 1),
             Burst(110.6, "g", 1, 0)})},
      {"sources that keep asking stay known, so what is kept stays for a new one", small,
       Join({Burst(100, "a", 1, 1), Burst(100, "b", 1, 1), Burst(100, "c", 1, 1),
             Burst(100, "d", 1, 1), Burst(100, "e", 1, 1), Burst(100, "f", 1, 1),
             Burst(105, "a", 1, 1), Burst(105, "b", 1, 1), Burst(105, "c", 1, 1),
             Burst(105, "d", 1, 1), Burst(105, "e", 1, 0), Burst(105, "f", 1, 0),
             // More than new_after_seconds since their first query, not since their last.
             Burst(110.5, "a", 1, 1), Burst(110.5, "b", 1, 1), Burst(110.5, "c", 1, 1),
             Burst(110.5, "d", 1, 1), Burst(110.5, "e", 1, 0), Burst(110.5, "f", 1, 0),
             Burst(110.6, "new", 1, 1)})},
      {"sources never seen before elsewhere leave what is kept for the own network's",
       {.per_address = 3, .per_second = 6, .kept_for_new = 3, .kept_for_own = 1},
       Join({Burst(100, "10.1.0.1", 1, 1), Burst(100, "10.1.0.2", 1, 1),
             Burst(100, "10.2.0.3", 1, 1), Burst(100, "10.3.0.4", 1, 1),
             Burst(100, "10.4.0.5", 1, 1), Burst(100, "10.5.0.6", 1, 0),
             Burst(100.1, "10.0.0.7", 1, 1), Burst(100.1, "10.0.0.8", 1, 0)}),
       {"10.0.0.0/24"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnswerBudget budget(c.limits);
    budget.SetOwnNetworks(c.own_networks);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      EXPECT_EQ(budget.Take(step.address, step.at), step.answered)
          << "query " << i << " from " << step.address << " at " << step.at;
    }
  }
}

}  // namespace
}  // namespace tolvane::net
