#include "server/client_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <climits>
#include <thread>
#include <vector>

#include "platform/errors/errors.h"
#include "server/app_test_support.h"
#include "server/session_tokens.h"

namespace tolvane {
namespace {

TEST(ReadApiVersion, ReadsIntegersTheClientsWay) {
  // Expected values follow the version reading rule: blank is 0, leading blanks skipped, a
  // decimal with fraction and exponent cut to an integer, "&h"/"&o"/"&b" radix texts, and text
  // that does not begin with a number is 0.
  struct Case {
    const char* text;
    int version;
  } cases[] = {
      {"", 0},
      {"   ", 0},
      {"1", 1},
      {" 2 ", 2},
      {"\t\r\n3x", 3},
      {"1.9", 1},
      {"1e1", 10},
      {"1.25e1", 12},
      {"1.2e3", 1200},
      {"15e-1", 1},
      {"abc", 0},
      {"-1", -1},
      {"+4", 4},
      {"&h1F", 31},
      {"&Hz1z0", 16},
      {"&o17", 15},
      {"&b101", 5},
      {"&x1", 0},
      {"&", 0},
      {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadApiVersion(c.text), c.version) << c.text;
}

TEST(DecodeHexText, DecodesPairsSkippingAndPaddingLikeTheClients) {
  // Expected values from the decoding rule: a non-digit where a pair begins is skipped, one in
  // second place counts as 0, and a lone final digit is dropped.
  struct Case {
    const char* hex;
    const char* text;
  } cases[] = {
      {"", ""},     {"4a", "J"}, {"4A", "J"},  {"e282ac", "\xE2\x82\xAC"},
      {"x41", "A"}, {"5G", "P"}, {"414", "A"}, {"41 42", "AB"},
      {"4", ""},    {"zz", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeHexText(c.hex), c.text) << c.hex;
}

TEST(TextHeader, TrimsAndLowerCasesBeforeDecodingFromVersionOne) {
  http::Request request;
  request.headers = {{"Filter", " ReD "}, {"library", " 4a "}, {"name", "4A"}};
  EXPECT_EQ(TextHeader(request, "filter", 0, {.trim = true, .lower_case = true}), "red");
  EXPECT_EQ(TextHeader(request, "library", 0, {.trim = true}), "4a");
  EXPECT_EQ(TextHeader(request, "library", 1, {.trim = true}), "J");
  EXPECT_EQ(TextHeader(request, "name", 0), "4A");
  EXPECT_EQ(TextHeader(request, "name", -1), "4A");
  EXPECT_EQ(TextHeader(request, "name", 2), "J");
  EXPECT_EQ(TextHeader(request, "missing", 1), "");
}

TEST_F(AppTest, AFailureInTheAnswerFrameKeepsTheMembersSetAndAnswersAndLogsError) {
  App app;
  Open(app);
  http::Response response;
  Json answer = Json::Object();
  answer.Set("action", "x");
  answer.Set("token", "T");
  {
    BatonHolder hold;
    AnswerFrame("x", response, answer, [&] {
      response.body = "half";
      response.shared_body = {std::make_shared<const std::string>("shared")};
      throw InvalidArgumentError("store\nfailed");
    });
  }
  EXPECT_EQ(response.BodyText(), R"({"action":"x","token":"T","result":"error"})");
  EXPECT_EQ(CountLogLines("x failed: store\\nfailed"), 1);
}

// An answer whose last member is sent from shared text has the bytes the whole answer written at
// once would have, and holds that very text.
TEST(WriteAnswer, ASharedLastMemberGivesTheBytesOfTheWholeAnswer) {
  const std::string values[] = {"", "qel+/AB==\r\nCD", "\"\\\x01\xE4"};
  for (const std::string& value : values) {
    for (bool with_token : {false, true}) {
      SCOPED_TRACE(value + (with_token ? " with token" : ""));
      Json answer = Json::Object();
      if (with_token) answer.Set("token", "T1");
      auto shared = std::make_shared<const std::string>(JsonStringText(value));
      http::Response response;
      WriteAnswer(response, answer, "list", shared);
      answer.Set("list", value);
      EXPECT_EQ(response.BodyText(), answer.ToText(JsonNumberStyle::kFixed15));
      ASSERT_FALSE(response.shared_body.empty());
      EXPECT_EQ(response.shared_body.front(), shared);
    }
  }
}

TEST(SessionTokenTable, TokensLive1800SecondsAfterTheirLastUse) {
  BatonHolder hold;
  SessionTokenTable table;
  std::string token = SessionTokenTable::NewToken();
  table.Add(token, 1000.0, true, "Admin");
  bool admin = false;
  // Exactly 1800 s after the last use it is still valid, and that use renews it.
  EXPECT_EQ(table.Use(token, 2800.0, &admin), SessionTokenTable::Check::kValid);
  EXPECT_TRUE(admin);
  EXPECT_EQ(table.Use(token, 4600.0, &admin), SessionTokenTable::Check::kValid);
  // 1800.5 s later it has expired and leaves the table: next time it is unknown.
  EXPECT_EQ(table.Use(token, 6400.5, &admin), SessionTokenTable::Check::kExpired);
  EXPECT_EQ(table.Use(token, 6400.5, &admin), SessionTokenTable::Check::kUnknown);
}

TEST(SessionTokenTable, MatchesIgnoringCaseAndForgetsAllOnClear) {
  BatonHolder hold;
  SessionTokenTable table;
  std::string token = SessionTokenTable::NewToken();
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_NE(token, SessionTokenTable::NewToken());
  table.Add(token, 0, false, "user");
  bool admin = true;
  std::string lower = token;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  EXPECT_EQ(table.Use(lower, 1, &admin), SessionTokenTable::Check::kValid);
  EXPECT_FALSE(admin);
  uint64_t generation = table.generation();
  table.Clear();
  EXPECT_NE(table.generation(), generation);
  EXPECT_EQ(table.Use(token, 2, &admin), SessionTokenTable::Check::kUnknown);
}

// Ending an account's tokens leaves the others, and its count starts again from nothing.
TEST(SessionTokenTable, EndAccountEndsThatAccountsTokensOnly) {
  BatonHolder hold;
  SessionTokenTable table;
  table.Add("A1", 0, true, "Admin");
  table.Add("A2", 0, true, "ADMIN");
  table.Add("B1", 0, false, "bobby");
  const uint64_t generation = table.generation();
  EXPECT_EQ(table.EndAccount("admin"), 2u);
  EXPECT_NE(table.generation(), generation);
  for (std::string gone : {"A1", "A2"})
    EXPECT_EQ(table.Use(gone, 1, nullptr), SessionTokenTable::Check::kUnknown) << gone;
  EXPECT_EQ(table.Use("B1", 1, nullptr), SessionTokenTable::Check::kValid);
  for (size_t i = 0; i < SessionTokenTable::kMaxTokensPerClient; ++i)
    table.Add("N" + std::to_string(i), 2, true, "Admin");
  EXPECT_EQ(table.Use("N0", 3, nullptr), SessionTokenTable::Check::kValid);
  EXPECT_EQ(table.EndAccount("nobody"), 0u);
}

// Logins answered without the baton add tokens while readers renew theirs and an administrator
// clears the table: its own lock keeps it whole (readers find their token, never a torn table),
// and a login that read its account before a clear stores no token after it.
TEST(SessionTokenTable, LoginsAddBesideReadersWithoutTheBatonAndAClearStopsThoseBeforeIt) {
  SessionTokenTable table;
  table.Add("READER", 0, false, "reader");
  std::atomic<bool> stop{false};
  std::atomic<int> misses{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) misses += !table.RenewIfValid("reader", 1, nullptr);
    });
  }
  // Enough tokens to make the table grow, and so rehash, under the readers.
  for (int i = 0; i < 2000; ++i)
    ASSERT_TRUE(table.AddUnlessCleared("T" + std::to_string(i), 1, false,
                                       "user" + std::to_string(i % 50), table.generation()));
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(misses.load(), 0);
  EXPECT_EQ(table.size(), 2001u);
  const uint64_t read_before = table.generation();
  table.Clear();
  EXPECT_FALSE(table.AddUnlessCleared("LATE", 2, false, "late", read_before));
  EXPECT_EQ(table.size(), 0u);
  EXPECT_TRUE(table.AddUnlessCleared("LATE", 2, false, "late", table.generation()));
  EXPECT_TRUE(table.RenewIfValid("late", 3, nullptr));
}

TEST(SessionTokenTable, ExpiredEntriesAreSweptOnceTheTableIsLarge) {
  BatonHolder hold;
  SessionTokenTable table;
  for (size_t i = 0; i < SessionTokenTable::kSweepSize; ++i)
    table.Add("OLD" + std::to_string(i), 0, false, "user" + std::to_string(i));
  table.Add("FRESH", 1, false, "fresh");
  EXPECT_EQ(table.size(), SessionTokenTable::kSweepSize + 1);  // none expired yet
  table.Add("LATER", 5000, false, "later");
  EXPECT_EQ(table.size(), 1u);  // all 1800+ s old entries swept; FRESH too
}

TEST(SessionTokenTable, AnAccountKeepsItsLatestTokensAndOthersAreUntouched) {
  BatonHolder hold;
  SessionTokenTable table;
  const size_t cap = SessionTokenTable::kMaxTokensPerClient;
  table.Add("OTHER", 0, false, "other");
  for (size_t i = 0; i < cap; ++i) table.Add("T" + std::to_string(i), double(i), false, "Busy");
  // T0 is used again: now T1 is the one least recently used.
  EXPECT_EQ(table.Use("T0", 100, nullptr), SessionTokenTable::Check::kValid);
  table.Add("NEW1", 101, false, "busy");  // the account matches ignoring case
  table.Add("NEW2", 102, false, "BUSY");
  EXPECT_EQ(table.size(), cap + 1);
  for (std::string gone : {"T1", "T2"})
    EXPECT_EQ(table.Use(gone, 103, nullptr), SessionTokenTable::Check::kUnknown) << gone;
  for (std::string kept : {"T0", "T3", "NEW1", "NEW2", "OTHER"})
    EXPECT_EQ(table.Use(kept, 103, nullptr), SessionTokenTable::Check::kValid) << kept;
  // Expired tokens leave their account's count too.
  table.Clear();
  for (size_t i = 0; i < cap; ++i) table.Add("E" + std::to_string(i), 0, false, "busy");
  EXPECT_EQ(table.Use("E5", 5000, nullptr), SessionTokenTable::Check::kExpired);
  table.Add("LAST", 5000, false, "busy");
  EXPECT_EQ(table.Use("E6", 1, nullptr), SessionTokenTable::Check::kValid);
}

// A shared account is many clients: each (account, address) pair keeps its newest
// kMaxTokensPerClient tokens, and at the account's cap the client holding the most gives way, so
// that a client with one token keeps it however many tokens another client of the account made.
TEST(SessionTokenTable, EachClientOfASharedAccountKeepsItsTokens) {
  BatonHolder hold;
  SessionTokenTable table;
  const auto holder = [](const std::string& address) {
    return SessionTokenTable::Holder{"Studio", 7, address, "DIGEST"};
  };
  // 100 clients, a token each, from addresses of their own.
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(table.Add("C" + std::to_string(i), 1, false, holder("10.4.0." + std::to_string(i))));
  // One client logs in again and again: it ends only its own old tokens.
  for (size_t i = 0; i < 3 * SessionTokenTable::kMaxTokensPerClient; ++i)
    table.Add("LOOP" + std::to_string(i), 2 + double(i), false, holder("10.4.1.1"));
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(table.Use("C" + std::to_string(i), 1000, nullptr), SessionTokenTable::Check::kValid)
        << i;
  EXPECT_EQ(table.size(), 100 + SessionTokenTable::kMaxTokensPerClient);
  // At the account's cap, the client holding the most gives up its least recently used.
  const size_t more = SessionTokenTable::kMaxTokensPerAccount - table.size();
  for (size_t i = 0; i < more; ++i)
    table.Add("M" + std::to_string(i), 1500, false,
              holder("10.5." + std::to_string(i / 250) + "." + std::to_string(i % 250)));
  ASSERT_TRUE(table.Add("LAST", 1600, false, holder("10.6.0.1")));
  EXPECT_EQ(table.size(), SessionTokenTable::kMaxTokensPerAccount);
  EXPECT_EQ(table.Use("LOOP" + std::to_string(2 * SessionTokenTable::kMaxTokensPerClient), 1601,
                      nullptr),
            SessionTokenTable::Check::kUnknown);
  for (const std::string kept : {"C0", "C99", "M0", "LAST"})
    EXPECT_EQ(table.Use(kept, 1601, nullptr), SessionTokenTable::Check::kValid) << kept;
}

}  // namespace
}  // namespace tolvane
