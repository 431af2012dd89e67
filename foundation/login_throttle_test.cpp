#include "foundation/login_throttle.h"

#include <gtest/gtest.h>

#include "platform/threads/baton.h"

namespace tolvane {
namespace {

constexpr char kGuesser[] = "10.0.0.66";
constexpr char kOther[] = "10.0.0.1";

TEST(LoginThrottle, TenFailuresWithinAMinuteRefuseThatAddressForAMinute) {
  BatonHolder hold;  // the failure that starts throttling logs
  LoginThrottle throttle;
  double now = 100;
  for (int i = 1; i < LoginThrottle::kMaxFailures; ++i) {
    EXPECT_FALSE(throttle.Failed(kGuesser, now += 1)) << i;
    EXPECT_FALSE(throttle.Refused(kGuesser, now)) << i;
  }
  EXPECT_TRUE(throttle.Failed(kGuesser, now += 1)) << "the failure that starts throttling";
  EXPECT_TRUE(throttle.Refused(kGuesser, now));
  EXPECT_FALSE(throttle.Refused(kOther, now)) << "other addresses are not affected";
  EXPECT_TRUE(throttle.Refused(kGuesser, now + LoginThrottle::kRefuseSeconds - 0.1));
  EXPECT_FALSE(throttle.Refused(kGuesser, now + LoginThrottle::kRefuseSeconds));
  // The refusal started a new count: one failure more does not throttle again.
  EXPECT_FALSE(throttle.Failed(kGuesser, now + LoginThrottle::kRefuseSeconds));
}

TEST(LoginThrottle, FailuresSpreadOverMoreThanAMinuteAreNotThrottled) {
  BatonHolder hold;  // logins are checked under the baton
  LoginThrottle throttle;
  // Nine failures a minute, for ten minutes.
  for (int i = 0; i < 90; ++i) {
    const double now = 1000 + i * (LoginThrottle::kWindowSeconds / 9 + 0.01);
    EXPECT_FALSE(throttle.Failed(kGuesser, now)) << i;
    EXPECT_FALSE(throttle.Refused(kGuesser, now)) << i;
  }
}

}  // namespace
}  // namespace tolvane
