#include "foundation/login_throttle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/password.h"
#include "platform/files/files.h"
#include "platform/files/temp_folder.h"
#include "platform/threads/baton.h"

namespace tolvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Refusal = LoginThrottle::Refusal;

constexpr char kGuesser[] = "10.0.0.66";
constexpr char kOther[] = "10.0.0.1";
constexpr char kOwner[] = "10.0.0.7";
constexpr char kAdmin[] = "Admin";

class LoginThrottleTest : public ::testing::Test {
 protected:
  void SetUp() override { context_.SetFolder(temp_.path()); }

  // The lines logged so far.
  std::vector<std::string> Lines() {
    context_.FlushLog();
    std::vector<std::string> lines;
    const std::string log = files::ReadFile(temp_ / "log.txt").value_or("");
    for (size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2)
      lines.push_back(log.substr(at, end - at));
    return lines;
  }
  Refusal Check(const std::string& address, const std::string& name) {
    return throttle_.Check(address, name, now_).refusal;
  }
  // One failed login for `name` from each of `addresses`, a second apart.
  void FailFrom(const std::vector<std::string>& addresses, const std::string& name) {
    for (const std::string& address : addresses) throttle_.Failed(address, name, now_ += 1);
  }
  // "junk0" and on guessed to their limit, each from addresses of its own, within a few seconds.
  void RefuseJunkNames(size_t count) {
    for (size_t n = 0, address = 0; n < count; ++n) {
      for (int i = 0; i < LoginThrottle::kMaxFailures; ++i, ++address) {
        const std::string from = "10." + std::to_string(address / 62500) + "." +
                                 std::to_string(address / 250 % 250) + "." +
                                 std::to_string(address % 250);
        throttle_.Failed(from, "junk" + std::to_string(n), now_ += 0.00001);
      }
    }
  }
  // kMaxFailures distinct addresses, none of which reaches its own limit.
  static std::vector<std::string> ManyAddresses(const std::string& prefix = "10.1.0.") {
    std::vector<std::string> addresses;
    for (int i = 0; i < LoginThrottle::kMaxFailures; ++i)
      addresses.push_back(prefix + std::to_string(i));
    return addresses;
  }

  BatonHolder hold_;  // logins are checked under the baton
  files::TempFolder temp_{"login_throttle_test"};
  ServerContext context_;
  LoginThrottle throttle_{context_};
  double now_ = 100;
};

TEST_F(LoginThrottleTest, TenFailuresFromOneAddressRefuseThatAddressForAMinute) {
  // A different name each time: the address alone reaches its limit.
  for (int i = 1; i < LoginThrottle::kMaxFailures; ++i) {
    FailFrom({kGuesser}, "name" + std::to_string(i));
    EXPECT_EQ(Check(kGuesser, kAdmin), Refusal::kNone) << i;
  }
  FailFrom({kGuesser}, "last");
  const LoginThrottle::Verdict verdict = throttle_.Check(kGuesser, kAdmin, now_);
  EXPECT_EQ(verdict.refusal, Refusal::kAddress);
  EXPECT_DOUBLE_EQ(verdict.seconds_left, LoginThrottle::kRefuseSeconds);
  EXPECT_EQ(Check(kOther, kAdmin), Refusal::kNone) << "other addresses are not affected";
  EXPECT_EQ(throttle_.Check(kGuesser, kAdmin, now_ + LoginThrottle::kRefuseSeconds - 0.1).refusal,
            Refusal::kAddress);
  now_ += LoginThrottle::kRefuseSeconds;
  EXPECT_EQ(Check(kGuesser, kAdmin), Refusal::kNone);
  // The refusal started a new count: one failure more does not throttle again.
  throttle_.Failed(kGuesser, "again", now_);
  EXPECT_EQ(Check(kGuesser, kAdmin), Refusal::kNone);
  EXPECT_THAT(Lines(), ElementsAre("Logins from 10.0.0.66 throttled after 10 failures"));
}

TEST_F(LoginThrottleTest, FailuresSpreadOverMoreThanAMinuteAreNotThrottled) {
  // Nine failures a minute, for ten minutes, from one address for one name.
  for (int i = 0; i < 90; ++i) {
    now_ = 1000 + i * (LoginThrottle::kWindowSeconds / 9 + 0.01);
    throttle_.Failed(kGuesser, kAdmin, now_);
    EXPECT_EQ(Check(kGuesser, kAdmin), Refusal::kNone) << i;
    EXPECT_EQ(Check(kOther, kAdmin), Refusal::kNone) << i;
  }
  // Nothing throttled, but the failures are reported, naming the account and the address.
  EXPECT_THAT(Lines(), ElementsAre("Failed logins in the last 300 s, per login name, and from "
                                   "which addresses: \"Admin\" 45 from 10.0.0.66"));
}

TEST_F(LoginThrottleTest, FailedLoginsBelowTheLimitAreReportedPerNameEveryFewMinutes) {
  // Slow guessing from fresh addresses: never a refusal, but every few minutes a line.
  int fresh = 0;
  for (int minute = 0; minute < 5; ++minute) {
    for (int i = 0; i < LoginThrottle::kMaxFailures - 1; ++i, ++fresh)
      throttle_.Failed("10.9.0." + std::to_string(fresh), kAdmin, now_ + minute * 60 + i);
    throttle_.Failed(kOther, "bob\n", now_ + minute * 60 + 30);
    EXPECT_EQ(Check("10.9.9.9", kAdmin), Refusal::kNone);
  }
  EXPECT_THAT(Lines(), IsEmpty()) << "not due yet";
  // Due with the periodic look, without any login.
  throttle_.WriteDueLines(now_ + LoginThrottle::kFailureReportSeconds);
  EXPECT_THAT(Lines(),
              ElementsAre("Failed logins in the last 300 s, per login name, and from which "
                          "addresses: \"Admin\" 45 from 10.9.0.0, 10.9.0.1, 10.9.0.2, 10.9.0.3, "
                          "10.9.0.4 and others; \"bob\\n\" 5 from 10.0.0.1"));
  // A new report starts with the next failure.
  throttle_.WriteDueLines(now_ + 2 * LoginThrottle::kFailureReportSeconds);
  EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(LoginThrottleTest, TheFailedLoginsReportIsBoundedHoweverManyNamesFail) {
  // More names than the table holds, each failing once (and the account more often).
  for (int i = 0; i < 3; ++i) throttle_.Failed(kGuesser, kAdmin, now_);
  const size_t names = LoginThrottle::kMaxNames + 500;
  for (size_t n = 0; n < names; ++n)
    throttle_.Failed("10.3." + std::to_string(n / 250 % 250) + "." + std::to_string(n % 250),
                     "name" + std::to_string(n), now_ + 1);
  EXPECT_LE(throttle_.SizesForTesting().reported_names, LoginThrottle::kMaxNames);
  const size_t before = Lines().size();
  throttle_.WriteDueLines(now_ + LoginThrottle::kFailureReportSeconds);
  std::vector<std::string> lines = Lines();
  lines.erase(lines.begin(), lines.begin() + before);
  ASSERT_EQ(lines.size(), LoginThrottle::kReportedNames / LoginThrottle::kNamesPerGroupLine);
  EXPECT_THAT(lines.front(), HasSubstr("addresses: \"Admin\" 3 from 10.0.0.66; "))
      << "the most failed first";
  EXPECT_THAT(lines.back(), HasSubstr("; and " + std::to_string(names + 1 - LoginThrottle::kReportedNames) +
                                          " more failed logins of "));
}

TEST_F(LoginThrottleTest, TenFailuresForOneNameFromManyAddressesRefuseItExceptForItsOwner) {
  throttle_.Succeeded(kOwner, kAdmin, now_);
  FailFrom(ManyAddresses(), kAdmin);
  struct Case {
    const char* address;
    const char* name;
    Refusal refusal;
  } cases[] = {
      {"10.2.0.1", kAdmin, Refusal::kName},
      {"10.1.0.3", kAdmin, Refusal::kName},   // one of the guessers
      {kOwner, kAdmin, Refusal::kNone},       // logged into it before the guessing
      {kOwner, "someone", Refusal::kNone},    // other names are not affected
      {"10.2.0.1", "admin", Refusal::kNone},  // names are compared as they are stored
  };
  for (const Case& c : cases)
    EXPECT_EQ(Check(c.address, c.name), c.refusal) << c.address << " " << c.name;
  EXPECT_NEAR(throttle_.Check("10.2.0.1", kAdmin, now_).seconds_left, LoginThrottle::kRefuseSeconds,
              1e-9);
  // The account query reads bytes that are not UTF-8 as Latin-1: the same name to the throttle.
  FailFrom(ManyAddresses("10.4.0."), "Jos\xC3\xA9");
  EXPECT_EQ(Check("10.2.0.1", "Jos\xE9"), Refusal::kName);

  now_ += LoginThrottle::kRefuseSeconds;
  EXPECT_EQ(Check("10.2.0.1", kAdmin), Refusal::kNone) << "the refusal lasts a minute";
  // Another round of guesses is refused again, and the owner still gets in.
  FailFrom(ManyAddresses("10.3.0."), kAdmin);
  EXPECT_EQ(Check("10.2.0.1", kAdmin), Refusal::kName);
  EXPECT_EQ(Check(kOwner, kAdmin), Refusal::kNone);
}

TEST_F(LoginThrottleTest, AnAddressIsTrustedForADayAfterItsLastSuccessfulLogin) {
  throttle_.Succeeded(kOwner, kAdmin, now_);
  now_ += LoginThrottle::kTrustSeconds - LoginThrottle::kWindowSeconds;
  FailFrom(ManyAddresses(), kAdmin);
  EXPECT_EQ(Check(kOwner, kAdmin), Refusal::kNone);
  now_ = 100 + LoginThrottle::kTrustSeconds;
  EXPECT_EQ(Check(kOwner, kAdmin), Refusal::kName) << "its trust is over";
}

TEST_F(LoginThrottleTest, GuessingIsLoggedOnceAMinuteWithHowOften) {
  FailFrom(ManyAddresses(), kAdmin);
  // Refused tries within the minute are counted but not logged yet.
  for (int i = 0; i < 25; ++i)
    EXPECT_EQ(Check("10.2.0." + std::to_string(i), kAdmin), Refusal::kName);
  EXPECT_EQ(Lines().size(), 1u);
  now_ += LoginThrottle::kGuessLineSeconds;    // refusal over, and a line is due
  FailFrom(ManyAddresses("10.3.0."), kAdmin);  // the last of these refuses again
  EXPECT_THAT(
      Lines(),
      ElementsAre("Logins for \"Admin\" are being guessed: 10 failed or refused logins from all "
                  "addresses in the last 60 s; refused except from addresses that logged into "
                  "it recently",
                  HasSubstr(": 35 failed or refused logins from all addresses in the last 70 s;")));
}

TEST_F(LoginThrottleTest, ManyGuessedNamesGiveABoundedNumberOfLines) {
  // Names of every kind are keys, existing or not, with control characters escaped in the line.
  for (int n = 0; n < 3 * LoginThrottle::kMaxGuessLines; ++n) {
    const std::string name = "name\n" + std::to_string(n);
    for (const std::string& address : ManyAddresses("10." + std::to_string(n) + ".0."))
      throttle_.Failed(address, name, now_ += 0.01);
    EXPECT_EQ(Check(kOther, name), Refusal::kName) << n;
  }
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), size_t(LoginThrottle::kMaxGuessLines));
  EXPECT_THAT(lines[0], HasSubstr("Logins for \"name\\n0\" are being guessed"));
}

TEST_F(LoginThrottleTest, EveryGuessedNameIsNamedWithinAMinuteHoweverManyOthersAre) {
  // Junk names use up the minute's lines of their own, then more junk and the guessed account
  // cross the limit; the first login checked after the minute names every one of them, in
  // lines of a bounded number of names.
  const int junk = LoginThrottle::kMaxGuessLines + int(LoginThrottle::kNamesPerGroupLine) + 5;
  auto guess = [&](const std::string& name, int n) {
    for (const std::string& address : ManyAddresses("10." + std::to_string(n % 200) + ".0."))
      throttle_.Failed(address, name, now_ += 0.001);
  };
  for (int n = 0; n < junk; ++n) guess("junk" + std::to_string(n), n);
  guess(kAdmin, 250);
  EXPECT_EQ(Lines().size(), size_t(LoginThrottle::kMaxGuessLines));
  now_ += LoginThrottle::kGuessLineSeconds;
  EXPECT_EQ(Check(kOther, "someone"), Refusal::kNone);
  const std::vector<std::string> lines = Lines();
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  for (int n = 0; n < junk; ++n) EXPECT_THAT(all, HasSubstr("\"junk" + std::to_string(n) + "\" "));
  EXPECT_THAT(all, HasSubstr("\"Admin\" 10 in "));
  // Ten lines of their own, then two grouped ones.
  ASSERT_EQ(lines.size(), size_t(LoginThrottle::kMaxGuessLines) + 2) << all;
  EXPECT_THAT(lines.back(), HasSubstr("Logins for " +
                                      std::to_string(junk + 1 - LoginThrottle::kMaxGuessLines -
                                                     LoginThrottle::kNamesPerGroupLine) +
                                      " more login names are being guessed"));
}

TEST_F(LoginThrottleTest, NamesSprayedBeyondTheTableNeverResetANameNearTheLimit) {
  // Names with a few failures, then more other names than the table holds, one failure each
  // (none of them reaching a limit); then the failures that take each name to the limit.
  // Only a name as far from the limit as the sprayed ones may have been forgotten.
  struct Case {
    const char* name;
    int before;
    bool refused;
  } cases[] = {
      {kAdmin, LoginThrottle::kMaxFailures - 1, true},
      {"two", 2, true},
      {"one", 1, false},  // the oldest of those with the fewest failures: forgotten first
  };
  int address = 0;
  auto fail = [&](const std::string& name) {
    const std::string from =
        "10.9." + std::to_string(address / 250) + "." + std::to_string(address % 250);
    ++address;
    throttle_.Failed(from, name, now_ += 0.001);
  };
  for (const Case& c : cases)
    for (int i = 0; i < c.before; ++i) fail(c.name);
  for (size_t n = 0; n < LoginThrottle::kMaxNames + 100; ++n) fail("spray" + std::to_string(n));
  for (const Case& c : cases) {
    for (int i = c.before; i < LoginThrottle::kMaxFailures; ++i) {
      EXPECT_EQ(Check(kOther, c.name), Refusal::kNone) << c.name << " after " << i;
      fail(c.name);
    }
    EXPECT_EQ(Check(kOther, c.name) == Refusal::kName, c.refused) << c.name;
  }
}

TEST_F(LoginThrottleTest, ANameNotRememberedForAFullTableNearTheLimitCountsAsReachingIt) {
  // Every name the table holds one failure from the limit: a new name cannot be counted, so
  // it is refused rather than guessed without bound.
  for (size_t n = 0; n < LoginThrottle::kMaxNames; ++n)
    for (int i = 1; i < LoginThrottle::kMaxFailures; ++i)
      throttle_.Failed("10.5.0.1", "near" + std::to_string(n), now_ += 0.0001);
  EXPECT_EQ(Check(kOther, kAdmin), Refusal::kNone);
  throttle_.Failed(kGuesser, kAdmin, now_);
  EXPECT_EQ(Check(kOther, kAdmin), Refusal::kName);
  // Once their window is over, names are counted afresh.
  now_ += LoginThrottle::kWindowSeconds + LoginThrottle::kRefuseSeconds;
  throttle_.Failed(kGuesser, "later", now_);
  EXPECT_EQ(Check(kOther, "later"), Refusal::kNone);
}

TEST_F(LoginThrottleTest, ARefusedNameStaysRefusedHoweverManyOtherNamesAreRefused) {
  // The account is guessed first; then more junk names than the table keeps by name are
  // guessed to their limit, each from addresses of its own, within a few seconds.
  FailFrom(ManyAddresses(), kAdmin);
  const double admin_refused_until = now_ + LoginThrottle::kRefuseSeconds;
  const size_t junk = LoginThrottle::kMaxNames + 2000;
  RefuseJunkNames(junk);
  EXPECT_LE(throttle_.SizesForTesting().refused_names, LoginThrottle::kMaxNames);
  const LoginThrottle::Verdict admin = throttle_.Check(kOther, kAdmin, now_);
  EXPECT_EQ(admin.refusal, Refusal::kName) << "the account's refusal was forgotten";
  // Its end is kept to the whole second.
  EXPECT_NEAR(admin.seconds_left, admin_refused_until - now_, 1.0);
  for (size_t n : {size_t{0}, size_t{1}, junk / 2, junk - 1})
    EXPECT_EQ(Check(kOther, "junk" + std::to_string(n)), Refusal::kName) << n;
  // Names nobody guessed are let in, but for a rare one that shares both slots.
  int refused = 0;
  for (int n = 0; n < 1000; ++n) refused += Check(kOther, "user" + std::to_string(n)) != Refusal::kNone;
  EXPECT_LE(refused, 2);
  // Every refusal ends on time.
  now_ = admin_refused_until + 1;
  EXPECT_EQ(Check(kOther, kAdmin), Refusal::kNone);
  now_ += LoginThrottle::kRefuseSeconds;
  EXPECT_EQ(Check(kOther, "junk" + std::to_string(junk - 1)), Refusal::kNone);
}

TEST_F(LoginThrottleTest, ANameKeepsTheAddressesThatLastLoggedIntoItWhateverOtherNamesDo) {
  // The administrator's computers log in; then another account logs in from more addresses
  // than the table holds in all, and the administrator's name is guessed.
  std::vector<std::string> owners;
  for (size_t i = 0; i < LoginThrottle::kTrustedPerName; ++i)
    owners.push_back("10.7.0." + std::to_string(i));
  for (const std::string& owner : owners) throttle_.Succeeded(owner, kAdmin, now_ += 1);
  for (size_t i = 0; i <= LoginThrottle::kMaxTrusted; ++i) {
    throttle_.Succeeded("10.8." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                        "mallory", now_ += 0.0001);
  }
  EXPECT_LE(throttle_.SizesForTesting().trusted_pairs, LoginThrottle::kMaxTrusted);
  FailFrom(ManyAddresses(), kAdmin);
  EXPECT_EQ(Check(kOther, kAdmin), Refusal::kName);
  for (const std::string& owner : owners) EXPECT_EQ(Check(owner, kAdmin), Refusal::kNone) << owner;
  // The other account kept its own latest address.
  FailFrom(ManyAddresses("10.6.0."), "mallory");
  EXPECT_EQ(Check("10.8.40.0", "mallory"), Refusal::kNone);
  EXPECT_EQ(Check("10.8.0.0", "mallory"), Refusal::kName) << "its oldest gave way";
  // A name's own addresses beyond its latest few give way to its newer ones.
  throttle_.Succeeded("10.7.1.1", kAdmin, now_);
  EXPECT_EQ(Check("10.7.1.1", kAdmin), Refusal::kNone);
}

// Checks count towards the limits from when they begin: of guesses that begin together, no more
// are checked than one after another would be, and a right password gives its place back.
TEST_F(LoginThrottleTest, ChecksInProgressCountTowardsTheLimitsUntilTheyEnd) {
  using Outcome = LoginThrottle::Outcome;
  struct Case {
    const char* what;
    bool one_address;  // else one name from many addresses
    Refusal limit;
  } cases[] = {
      {"one name", false, Refusal::kName},
      {"one address", true, Refusal::kAddress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    throttle_.ResetForTesting();
    const auto address = [&](int i) {
      return c.one_address ? kGuesser : "10.3.0." + std::to_string(i);
    };
    const auto name = [&](int i) { return c.one_address ? "name" + std::to_string(i) : kAdmin; };
    struct Begun {
      std::string address, name;
      LoginThrottle::Reservation reservation;
    };
    std::vector<Begun> begun;
    for (int i = 0; i < 30; ++i) {
      LoginThrottle::Reservation r = throttle_.BeginWithoutBaton(address(i), name(i), now_);
      if (r.verdict.refusal == Refusal::kNone)
        begun.push_back({address(i), name(i), r});
      else
        EXPECT_EQ(r.verdict.refusal, c.limit) << i;
    }
    ASSERT_EQ(begun.size(), size_t{LoginThrottle::kMaxFailures});
    // The right password of the first gives its place to another.
    throttle_.End(begun[0].address, begun[0].name, now_, begun[0].reservation, Outcome::kRight);
    LoginThrottle::Reservation next = throttle_.BeginWithoutBaton(address(40), name(40), now_);
    EXPECT_EQ(next.verdict.refusal, Refusal::kNone);
    throttle_.End(address(40), name(40), now_, next, Outcome::kWrong);
    for (size_t i = 1; i < begun.size(); ++i)
      throttle_.End(begun[i].address, begun[i].name, now_, begun[i].reservation, Outcome::kWrong);
    // Ten wrong ones: refused as ten failures one after another are.
    EXPECT_EQ(Check(address(50), name(50)), c.limit);
  }
}

// The whole path's check, holding the baton, waits for the checks in progress instead of
// refusing at once; and takes over the failure a check without the baton counted for the same
// request, which it checks again, so that a request is counted once.
TEST_F(LoginThrottleTest, TheWholePathWaitsForChecksInProgressAndCountsARequestOnce) {
  using Outcome = LoginThrottle::Outcome;
  std::vector<LoginThrottle::Reservation> begun;
  for (int i = 0; i < LoginThrottle::kMaxFailures; ++i)
    begun.push_back(throttle_.BeginWithoutBaton(kGuesser, "n" + std::to_string(i), now_));
  std::thread right([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    throttle_.End(kGuesser, "n0", now_, begun[0], Outcome::kRight);
  });
  const LoginThrottle::Reservation waited = throttle_.Begin(kGuesser, "late", now_);
  right.join();
  EXPECT_EQ(waited.verdict.refusal, Refusal::kNone);
  throttle_.End(kGuesser, "late", now_, waited, Outcome::kUnchecked);
  for (int i = 1; i < LoginThrottle::kMaxFailures; ++i)
    throttle_.End(kGuesser, "n" + std::to_string(i), now_, begun[i], Outcome::kUnchecked);

  for (int i = 0; i < LoginThrottle::kMaxFailures - 1; ++i) {
    const std::string name = "x" + std::to_string(i);
    LoginThrottle::Reservation free = throttle_.BeginWithoutBaton(kOther, name, now_);
    ASSERT_EQ(free.verdict.refusal, Refusal::kNone);
    throttle_.End(kOther, name, now_, free, Outcome::kWrong, /*again=*/true);
    LoginThrottle::Reservation whole = throttle_.Begin(kOther, name, now_);
    ASSERT_EQ(whole.verdict.refusal, Refusal::kNone);
    EXPECT_TRUE(whole.credited);
    throttle_.End(kOther, name, now_, whole, Outcome::kWrong);
  }
  EXPECT_EQ(Check(kOther, "fresh"), Refusal::kNone) << "a request checked twice counted twice";
  throttle_.Failed(kOther, "fresh", now_);
  EXPECT_EQ(Check(kOther, "fresh"), Refusal::kAddress);
}

// Outside text in the throttle's lines cannot close its quotes nor reorder or hide the line.
TEST_F(LoginThrottleTest, HostileNamesAreQuotedAndEscapedInTheSummary) {
  struct Case {
    std::string name;
    const char* shown;
  } cases[] = {
      {"Admin\" 50 from 10.1.2.3; \"root", "\"Admin\\\" 50 from 10.1.2.3; \\\"root\""},
      {"evil\u202Egnp.exe", "\"evil\\u202Egnp.exe\""},
      {"a\u2067b\u200Dc", "\"a\\u2067b\\u200Dc\""},
      {"back\\slash\"", "\"back\\\\slash\\\"\""},
  };
  for (const Case& c : cases) throttle_.Failed(kGuesser, c.name, now_);
  throttle_.WriteDueLines(now_ + LoginThrottle::kFailureReportSeconds);
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  for (const Case& c : cases) {
    EXPECT_THAT(lines[0], HasSubstr(std::string(c.shown) + " 1 from 10.0.0.66")) << c.shown;
    EXPECT_EQ(lines[0].find(c.name), std::string::npos) << c.shown;
  }
}

// A name that nobody guessed, refused because other names' refusals fill its slots of the table
// kept beyond kMaxNames, is named in the log like any refused name.
TEST_F(LoginThrottleTest, ANameRefusedThroughTheTablesCollisionsIsNamed) {
  const double start = now_;
  RefuseJunkNames(LoginThrottle::kMaxNames + 4000);
  std::string victim;
  for (int n = 0; n < 2'000'000 && victim.empty(); ++n) {
    if (throttle_.Refuses(kOther, "user" + std::to_string(n), now_) == Refusal::kName)
      victim = "user" + std::to_string(n);
  }
  ASSERT_FALSE(victim.empty());
  // The next minute of lines, the junk's named; the refusals last a little longer.
  throttle_.WriteDueLines(start + LoginThrottle::kGuessLineSeconds + 0.001);
  const size_t before = Lines().size();
  now_ = start + LoginThrottle::kGuessLineSeconds + 0.002;
  EXPECT_EQ(Check(kOther, victim), Refusal::kName);
  const std::vector<std::string> lines = Lines();
  bool named = false;
  for (size_t i = before; i < lines.size(); ++i)
    named = named || lines[i].find("\"" + victim + "\"") != std::string::npos;
  EXPECT_TRUE(named) << victim << " was refused without a line naming it";
}

TEST(LoginThrottleExplain, SaysWhichLimitAndTheWholeSecondsLeft) {
  struct Case {
    LoginThrottle::Verdict verdict;
    const char* text;
  } cases[] = {
      {{Refusal::kNone, 0}, ""},
      {{Refusal::kAddress, 60}, "Too many failed logins from this address; try again in 60 s."},
      {{Refusal::kAddress, 41.2}, "Too many failed logins from this address; try again in 42 s."},
      // Never "0 s" while refused.
      {{Refusal::kName, 0.001}, "Too many failed logins for this login name; try again in 1 s."},
  };
  for (const Case& c : cases) EXPECT_EQ(LoginThrottle::Explain(c.verdict), c.text);
}

// A login for a name without an account does the work of one with an account: the hash of the
// password with a seed, and the comparison, so that the time of a failure tells nothing.
TEST(PasswordMatches, AnswersOnlyForTheStoredHashOfAnExistingAccount) {
  const std::string seed = NewHashSeed();
  const std::string hash = HashPassword("secret", seed);
  std::string lower = hash;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    const char* password;
    std::string seed, stored;
    bool found, matches;
  } cases[] = {
      {"secret", seed, hash, true, true},
      {"secret", seed, lower, true, true},  // a hash stored in lower case by another tool
      {"Secret", seed, hash, true, false},
      {"secret", "", hash, true, false},
      {"secret", seed, hash, false, false},  // no account: the stand-ins never match
      {"", "", "", false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PasswordMatches(c.password, c.seed, c.stored, c.found), c.matches) << c.password;
}

// Logins checked without the baton ask Refuses first and leave refused ones to Check: the two
// agree in every state (an address refused, a name refused, its owner trusted, nothing), and
// asking Refuses, however often, logs nothing.
TEST_F(LoginThrottleTest, RefusesAgreesWithCheckAndLogsNothing) {
  throttle_.Succeeded(kOwner, kAdmin, now_);
  FailFrom(ManyAddresses(), kAdmin);  // the name is refused, but for its owner
  FailFrom(std::vector<std::string>(LoginThrottle::kMaxFailures, kGuesser), "other");
  const size_t lines = Lines().size();
  struct Case {
    const char* address;
    const char* name;
  } cases[] = {{kOther, kAdmin}, {kOwner, kAdmin}, {kGuesser, "anyone"}, {kOther, "anyone"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " " + c.name);
    for (int i = 0; i < 3 * LoginThrottle::kMaxFailures; ++i)
      throttle_.Refuses(c.address, c.name, now_);
    EXPECT_EQ(Lines().size(), lines);
    EXPECT_EQ(throttle_.Refuses(c.address, c.name, now_), Check(c.address, c.name));
  }
  now_ += LoginThrottle::kRefuseSeconds;
  for (const Case& c : cases) EXPECT_EQ(throttle_.Refuses(c.address, c.name, now_), Refusal::kNone);
}

}  // namespace
}  // namespace tolvane
