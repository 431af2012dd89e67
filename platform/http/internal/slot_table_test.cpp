#include "platform/http/internal/slot_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::http::internal {
namespace {

struct FakeConnection final : SlotTable::Holder {
  void Evict() override { ++evictions; }
  int evictions = 0;
};

// A connection held before the newcomer arrives, in the order they arrive.
struct Held {
  const char* address;
  // What it does after every connection has arrived: stays waiting, is busy with a request,
  // was busy and waits again (so it has waited least), waits for a body its head showed no
  // credentials for, or for one it did (of which kBodyBytes have arrived).
  enum { kWaiting, kBusy, kWaitingAgain, kBody, kCredentialedBody } state = kWaiting;
  // Its client showed valid credentials before: of `account`, an administrator's with `admin`.
  bool known = false;
  const char* account = "x";
  bool admin = false;
};
constexpr uint64_t kBodyBytes = 1'000'000'000;

TEST(SlotTable, MakesRoomFromTheAddressHoldingTheMost) {
  struct Case {
    const char* what;
    size_t capacity, per_address;
    std::vector<Held> held;
    const char* newcomer;
    bool accepted;
    int evicted;  // index into `held`; -1 for none
    SlotTable::Pace pace{};
  };
  // Expected values follow the rule in slot_table.h.
  constexpr auto kW = Held::kWaiting, kB = Held::kBusy, kWA = Held::kWaitingAgain;
  constexpr auto kBody = Held::kBody, kCred = Held::kCredentialedBody;
  // Paces whose grace is over at once, or lasts longer than any case.
  const SlotTable::Pace kGraceOver{1000, {}}, kInGrace{1000, std::chrono::hours(1)};
  // A body of kBodyBytes after microseconds keeps any pace; one of no bytes none.
  const SlotTable::Pace kUnreachable{UINT64_MAX / 2, {}};
  const Case cases[] = {
      {"room left", 4, 4, {{"a"}, {"a"}}, "b", true, -1},
      {"share held, room left", 10, 2, {{"a"}, {"a"}}, "a", false, -1},
      {"largest holder's longest wait", 5, 5, {{"a"}, {"b"}, {"b"}, {"c"}, {"b"}}, "d", true, 1},
      {"busy ones stay", 5, 5, {{"a", kB}, {"a", kB}, {"a", kB}, {"b"}, {"b"}}, "c", true, 3},
      {"newcomer holds as many", 4, 5, {{"a"}, {"a"}, {"b"}, {"b"}}, "a", false, -1},
      {"newcomer holds one fewer", 3, 5, {{"a"}, {"a"}, {"b"}}, "b", true, 0},
      {"equal holders: longest wait", 4, 5, {{"b"}, {"a"}, {"a"}, {"b"}}, "c", true, 0},
      {"waiting again waits least", 3, 5, {{"a", kWA}, {"a"}, {"b"}}, "c", true, 1},
      {"every connection busy", 2, 5, {{"a", kB}, {"b", kB}}, "c", false, -1},
      // Making room lets go of the last slot of the newcomer's own network.
      {"the last of the newcomer's network", 1, 5, {{"10.0.0.1"}}, "10.0.0.2", true, 0},
      {"one slot, another address", 1, 5, {{"a"}}, "b", true, 0},
      // Credentials and bodies.
      {"unknown before known", 3, 5, {{"a", kW, true}, {"a", kW, true}, {"b"}}, "c", true, 2},
      {"known when no unknown may go",
       3,
       5,
       {{"a", kW, true}, {"a", kW, true}, {"b"}},
       "b",
       true,
       0},
      {"known ones do not count against a newcomer",
       4,
       5,
       {{"a", kW, true}, {"a"}, {"b"}, {"b"}},
       "a",
       true,
       2},
      {"busy known ones stay", 2, 5, {{"a", kB, true}, {"a", kB, true}}, "b", false, -1},
      {"body without credentials", 2, 5, {{"a", kBody}, {"b", kB}}, "c", true, 0},
      {"body without credentials, known", 2, 5, {{"a", kBody, true}, {"a"}}, "b", true, 1},
      {"credentialed body in its grace",
       2,
       5,
       {{"a", kCred}, {"a", kCred}},
       "b",
       false,
       -1,
       kInGrace},
      {"credentialed body keeping the pace",
       2,
       5,
       {{"a", kCred}, {"a", kCred}},
       "b",
       false,
       -1,
       kGraceOver},
      {"credentialed body below the pace",
       2,
       5,
       {{"a", kCred}, {"a", kCred}},
       "b",
       true,
       0,
       kUnreachable},
      {"slow credentialed body of a known client after strangers",
       3,
       5,
       {{"a", kCred, true}, {"a", kCred, true}, {"b"}},
       "c",
       true,
       2,
       kUnreachable},
      // Accounts.
      {"an ordinary account before an administrator",
       3,
       5,
       {{"a", kW, true, "boss", true}, {"b", kW, true}, {"c", kW, true}},
       "d",
       true,
       1},
      {"the account holding the most before the oldest",
       3,
       5,
       {{"a", kW, true, "y"}, {"b", kW, true}, {"c", kW, true}},
       "d",
       true,
       1},
      {"an account holding no more than the newcomer's address stays",
       3,
       5,
       {{"a", kW, true, "y"}, {"d", kW, true, "z"}, {"c", kB}},
       "d",
       false,
       -1},
      // A shared account is many clients: an account's connections from one address.
      {"a shared account's clients stay beside an address holding as many as each",
       4,
       5,
       {{"a", kW, true, "s"}, {"b", kW, true, "s"}, {"c", kW, true, "s"}, {"e", kB}},
       "e",
       false,
       -1},
      {"a client holding more than the newcomer's address gives way",
       4,
       5,
       {{"a", kW, true, "s"}, {"a", kW, true, "s"}, {"b", kW, true, "s"}, {"e", kB}},
       "e",
       true,
       0},
      {"of equal clients, the one of the account holding the most",
       4,
       5,
       {{"a", kW, true, "t"}, {"b", kW, true, "s"}, {"c", kW, true, "s"}, {"d", kB}},
       "e",
       true,
       1},
      // Networks.
      {"a network whose clients logged in gives way after one of strangers",
       6,
       5,
       {{"10.0.1.1", kW, true, "s"},
        {"10.0.1.2", kW, true, "s"},
        {"10.0.1.3", kW, true, "s"},
        {"10.0.1.4"},
        {"10.0.1.5"},
        {"10.0.2.1"}},
       "10.0.3.1",
       true,
       5},
      {"the network holding the most before the oldest",
       4,
       5,
       {{"10.0.1.1"}, {"10.0.2.1"}, {"10.0.2.2"}, {"10.0.2.3"}},
       "10.0.3.1",
       true,
       1},
      {"neighbours do not push out another network's one",
       3,
       5,
       {{"10.0.1.1"}, {"10.0.2.1"}, {"10.0.2.2"}},
       "10.0.2.3",
       true,
       1},
      {"within one network, the address holding the most",
       3,
       5,
       {{"10.0.2.1"}, {"10.0.2.2"}, {"10.0.2.2"}},
       "10.0.2.3",
       true,
       1},
      {"a network holding no more than the newcomer's stays",
       2,
       5,
       {{"10.0.1.1"}, {"10.0.2.1"}},
       "10.0.2.1",
       false,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every connection may be one account's here: shares are tested below.
    SlotTable table(c.capacity, c.per_address, c.pace, /*account_share=*/c.capacity);
    std::vector<std::shared_ptr<FakeConnection>> connections;
    std::vector<std::shared_ptr<SlotTable::Slot>> slots;
    for (const Held& h : c.held) {
      connections.push_back(std::make_shared<FakeConnection>());
      slots.push_back(table.Take(h.address, connections.back()));
      ASSERT_NE(slots.back(), nullptr);
      std::this_thread::sleep_for(std::chrono::microseconds(1));  // waits that begin apart
    }
    for (size_t i = 0; i < c.held.size(); ++i) {
      if (c.held[i].state == Held::kWaiting) continue;
      ASSERT_TRUE(slots[i]->Busy());
      std::this_thread::sleep_for(std::chrono::microseconds(1));
      if (c.held[i].state == Held::kWaitingAgain) slots[i]->Waiting();
      if (c.held[i].state == Held::kBody) slots[i]->ReadingBody(false);
      if (c.held[i].state == Held::kCredentialedBody) {
        slots[i]->ReadingBody(true);
        slots[i]->BodyRead(kBodyBytes);
      }
    }
    for (size_t i = 0; i < c.held.size(); ++i)
      if (c.held[i].known) {
        ASSERT_TRUE(table.Known(*slots[i], c.held[i].account, c.held[i].admin));
      }
    const size_t newcomer_held = table.HeldBy(c.newcomer);
    auto newcomer = std::make_shared<FakeConnection>();
    EXPECT_EQ(table.Take(c.newcomer, newcomer) != nullptr, c.accepted);
    for (size_t i = 0; i < connections.size(); ++i)
      EXPECT_EQ(connections[i]->evictions, int(i) == c.evicted ? 1 : 0) << "connection " << i;
    EXPECT_EQ(table.HeldBy(c.newcomer), newcomer_held + (c.accepted ? 1 : 0));
    EXPECT_LE(table.size(), c.capacity);
    if (c.evicted < 0) continue;
    // The evicted connection may not start a request, and its end is not counted again.
    const size_t size = table.size();
    EXPECT_FALSE(slots[c.evicted]->Busy());
    table.Release(*slots[c.evicted]);
    EXPECT_EQ(table.size(), size);
    EXPECT_EQ(table.HeldBy(c.held[c.evicted].address) + 1,
              size_t(std::count_if(c.held.begin(), c.held.end(), [&](const Held& h) {
                return std::string(h.address) == c.held[c.evicted].address;
              })));
  }
}

TEST(SlotTable, AReleasedSlotIsFreeAgain) {
  SlotTable table(2, 2);
  auto one = std::make_shared<FakeConnection>(), two = std::make_shared<FakeConnection>();
  std::shared_ptr<SlotTable::Slot> a = table.Take("a", one), b = table.Take("a", two);
  ASSERT_TRUE(a->Busy());
  ASSERT_TRUE(b->Busy());
  auto third = std::make_shared<FakeConnection>();
  EXPECT_EQ(table.Take("b", third), nullptr);  // both busy
  table.Release(*a);
  EXPECT_EQ(table.HeldBy("a"), 1u);
  EXPECT_NE(table.Take("b", third), nullptr);
  EXPECT_EQ(table.size(), 2u);
}

TEST(SlotTable, OneAccountIsKnownUpToItsShare) {
  SlotTable table(4, 4, SlotTable::Pace(), /*account_share=*/1);
  std::vector<std::shared_ptr<FakeConnection>> connections;
  std::vector<std::shared_ptr<SlotTable::Slot>> slots;
  for (int i = 0; i < 4; ++i) {
    connections.push_back(std::make_shared<FakeConnection>());
    slots.push_back(table.Take("a", connections.back()));
    ASSERT_NE(slots.back(), nullptr);
  }
  EXPECT_TRUE(table.Known(*slots[0], "X", false));
  EXPECT_FALSE(table.Known(*slots[1], "X", true)) << "beyond the share";
  EXPECT_TRUE(table.Known(*slots[2], "Y", false)) << "another account has a share of its own";
  EXPECT_TRUE(table.Known(*slots[3], "Z", false));
  EXPECT_EQ(table.HeldByAccount("X"), 1u);
  // Beyond its share a connection counts as a stranger's: it gives way before known ones.
  auto newcomer = std::make_shared<FakeConnection>();
  ASSERT_NE(table.Take("b", newcomer), nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(connections[i]->evictions, i == 1 ? 1 : 0) << i;
  // A known connection that ends leaves room in its account's share.
  table.Release(*slots[0]);
  EXPECT_EQ(table.HeldByAccount("X"), 0u);
  auto another = std::make_shared<FakeConnection>();
  std::shared_ptr<SlotTable::Slot> slot = table.Take("c", another);
  ASSERT_NE(slot, nullptr);
  EXPECT_TRUE(table.Known(*slot, "X", false));
}

TEST(SlotTable, OneAccountIsKnownUpToHalfTheSlotsByDefault) {
  SlotTable table(8, 8);
  std::vector<std::shared_ptr<FakeConnection>> connections;
  std::vector<std::shared_ptr<SlotTable::Slot>> slots;
  for (int i = 0; i < 5; ++i) {
    connections.push_back(std::make_shared<FakeConnection>());
    slots.push_back(table.Take("10.0.0." + std::to_string(i + 1), connections.back()));
    ASSERT_NE(slots.back(), nullptr);
    EXPECT_EQ(table.Known(*slots.back(), "X", false), i < 4) << i;
  }
}

}  // namespace
}  // namespace tolvane::http::internal
