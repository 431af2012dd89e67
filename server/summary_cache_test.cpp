#include "server/summary_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

SummaryCache::Key KeyOf(std::string library, std::string filter = "") {
  return {std::move(library), 1, std::move(filter), "", ""};
}

std::shared_ptr<const std::string> Text(size_t bytes) {
  return std::make_shared<const std::string>(bytes, 'x');
}

// What the cache counts for a text of `bytes` under KeyOf(library, filter).
size_t CostOf(const std::string& library, size_t bytes, const std::string& filter = "") {
  return SummaryCache::Cost(KeyOf(library, filter), std::string(bytes, 'x'));
}

// A cache whose budget is `bytes` whatever it holds.
struct FixedBudget : SummaryCache {
  explicit FixedBudget(size_t bytes) : SummaryCache(bytes, bytes) {}
};

TEST(SummaryCache, FindsATextOnlyForTheObjectItWasMadeOf) {
  SummaryCache cache;
  auto library = std::make_shared<int>(1), other = std::make_shared<int>(1);
  auto text = Text(10);
  cache.Put(KeyOf("A"), library, text);
  EXPECT_EQ(cache.Find(KeyOf("A"), library), text);
  EXPECT_EQ(cache.Find(KeyOf("A"), other), nullptr);  // a library made again under the name
  EXPECT_EQ(cache.Find(KeyOf("A", "f"), library), nullptr);
  EXPECT_EQ(cache.Find({"A", 2, "", "", ""}, library), nullptr);  // changed since
  // Kept by a library object made again under the name: the old object's texts go.
  cache.Put(KeyOf("A", "f"), other, Text(10));
  EXPECT_EQ(cache.Find(KeyOf("A"), library), nullptr);
  EXPECT_EQ(cache.size(), 1u);
}

// Clients asking for one library under different illuminants, observers or filters each find
// their own text; a change of the library makes every older text of it go.
TEST(SummaryCache, KeepsTheVariantsOfOneLibraryUntilItChanges) {
  SummaryCache cache;
  auto a = std::make_shared<int>(1), b = std::make_shared<int>(2);
  const SummaryCache::Key variants[] = {
      {"A", 1, "", "D50", "2"}, {"A", 1, "", "D65", "10"}, {"A", 1, "red", "D65", "10"}};
  for (const auto& key : variants) cache.Put(key, a, Text(10));
  cache.Put(KeyOf("B"), b, Text(5));
  for (const auto& key : variants) EXPECT_NE(cache.Find(key, a), nullptr) << key.ill;
  size_t expected = CostOf("B", 5);
  for (const auto& key : variants) expected += SummaryCache::Cost(key, std::string(10, 'x'));
  EXPECT_EQ(cache.bytes(), expected);
  cache.Put(variants[1], a, Text(20));  // made again: replaces its own text only
  EXPECT_EQ(cache.size(), 4u);
  EXPECT_EQ(cache.bytes(), expected + SummaryCache::Cost(variants[1], std::string(20, 'x')) -
                               SummaryCache::Cost(variants[1], std::string(10, 'x')));
  cache.Put({"A", 2, "", "D50", "2"}, a, Text(7));
  for (const auto& key : variants) EXPECT_EQ(cache.Find(key, a), nullptr) << key.ill;
  EXPECT_EQ(cache.size(), 2u);
  cache.Drop("A");
  EXPECT_EQ(cache.Find({"A", 2, "", "D50", "2"}, a), nullptr);
  EXPECT_NE(cache.Find(KeyOf("B"), b), nullptr);
  EXPECT_EQ(cache.bytes(), CostOf("B", 5));
}

// Every text is counted with its entry's own memory: a small filtered summary costs several
// times its text, and a cache of many of them stays within its bytes by that count.
TEST(SummaryCache, CountsTheMemoryOfEachEntry) {
  const SummaryCache::Key key{"A LIBRARY WITH A LONG NAME", 1, "a long filter of a search box",
                              "D50", "2"};
  const size_t cost = SummaryCache::Cost(key, std::string(100, 'x'));
  // Nodes, key strings on the heap, the string's header and heap block.
  EXPECT_GT(cost, 100u + 2 * 32 + 200);
  EXPECT_LT(cost, 100u + 2048);
  EXPECT_GT(SummaryCache::Cost(key, std::string(1000, 'x')), cost + 899);

  FixedBudget cache(100 * cost);
  auto library = std::make_shared<int>(1);
  for (int i = 0; i < 1000; ++i) {
    SummaryCache::Key k = key;
    k.filter = "a long filter of a search box " + std::to_string(1000 + i);
    cache.Put(k, library, Text(100));
  }
  EXPECT_LE(cache.bytes(), 100 * cost);
  EXPECT_GE(cache.size(), 90u);
  EXPECT_LE(cache.size(), 100u);
}

// Eviction order: the least recently used (put or found) first, each text counted once.
TEST(SummaryCache, StaysWithinItsBytesLeastRecentlyUsedFirst) {
  const size_t forty = CostOf("0", 40);
  FixedBudget cache(2 * forty + forty / 2);
  std::vector<std::shared_ptr<int>> libraries;
  for (int i = 0; i < 4; ++i) libraries.push_back(std::make_shared<int>(i));
  cache.Put(KeyOf("0"), libraries[0], Text(40));
  cache.Put(KeyOf("1"), libraries[1], Text(40));
  ASSERT_NE(cache.Find(KeyOf("0"), libraries[0]), nullptr);  // now "1" is the oldest use
  cache.Put(KeyOf("2"), libraries[2], Text(40));
  EXPECT_NE(cache.Find(KeyOf("0"), libraries[0]), nullptr);
  EXPECT_EQ(cache.Find(KeyOf("1"), libraries[1]), nullptr);
  EXPECT_NE(cache.Find(KeyOf("2"), libraries[2]), nullptr);
  EXPECT_EQ(cache.bytes(), 2 * forty);
  // "2" was found last: "0" goes.
  cache.Put(KeyOf("3"), libraries[3], Text(40));
  EXPECT_EQ(cache.Find(KeyOf("0"), libraries[0]), nullptr);
  EXPECT_NE(cache.Find(KeyOf("2"), libraries[2]), nullptr);
  // Larger than the whole budget: kept alone while it is the one asked for, until another comes.
  cache.Put(KeyOf("1"), libraries[1], Text(4 * forty));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_NE(cache.Find(KeyOf("1"), libraries[1]), nullptr);
  cache.Put(KeyOf("2"), libraries[2], Text(30));
  EXPECT_EQ(cache.Find(KeyOf("1"), libraries[1]), nullptr);
  EXPECT_EQ(cache.bytes(), CostOf("2", 30));
}

// The budget: twice each library's largest text asked for once, within the floor and the
// ceiling, and the texts in use beside them. Four large libraries asked for in turn all stay; many
// variants of one library asked for once each hold the floor only.
TEST(SummaryCache, BudgetFollowsTheLibrariesInUse) {
  constexpr size_t kLarge = 1000, kCeiling = 20 * kLarge;
  const size_t large = CostOf("L0", kLarge, "0"), floor = 3 * large + large / 2;
  SummaryCache cache(kCeiling, floor);
  std::vector<std::shared_ptr<int>> libraries;
  for (int i = 0; i < 6; ++i) libraries.push_back(std::make_shared<int>(i));
  for (int i = 0; i < 4; ++i)
    cache.Put(KeyOf("L" + std::to_string(i)), libraries[i], Text(kLarge));
  EXPECT_EQ(cache.limit(), 8 * CostOf("L0", kLarge));
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4; ++i) {
      const std::string name = "L" + std::to_string(i);
      EXPECT_NE(cache.Find(KeyOf(name), libraries[i]), nullptr) << round << " " << name;
    }
  }
  // In use now: each keeps its own room.
  EXPECT_EQ(cache.limit(), floor + 4 * CostOf("L0", kLarge));
  cache.Drop("L1");
  cache.Drop("L2");
  cache.Drop("L3");
  EXPECT_EQ(cache.limit(), floor + CostOf("L0", kLarge));
  // Variants of one library asked for once beyond the floor: the oldest go.
  for (int i = 0; i < 10; ++i)
    cache.Put(KeyOf("L0", std::to_string(i)), libraries[0], Text(kLarge));
  EXPECT_LE(cache.bytes(), floor + CostOf("L0", kLarge));
  EXPECT_EQ(cache.size(), 4u);
  EXPECT_NE(cache.Find(KeyOf("L0"), libraries[0]), nullptr);  // in use
  EXPECT_EQ(cache.Find(KeyOf("L0", "6"), libraries[0]), nullptr);
  EXPECT_NE(cache.Find(KeyOf("L0", "9"), libraries[0]), nullptr);
  // Never past the ceiling, whatever the number of libraries.
  SummaryCache capped(6 * kLarge, 0);
  for (int i = 0; i < 6; ++i)
    capped.Put(KeyOf("L" + std::to_string(i)), libraries[i], Text(kLarge));
  EXPECT_LE(capped.bytes(), 6 * kLarge);
  EXPECT_EQ(capped.limit(), 6 * kLarge);
  EXPECT_EQ(capped.size(), 6 * kLarge / CostOf("L0", kLarge));
}

// A client that asks for `count` variants of one library in turn, `rounds` times, building each
// text it does not find: the builds after the first round.
int RebuildsOfVariantsInTurn(SummaryCache& cache, int count, int rounds,
                             const std::function<std::shared_ptr<const std::string>()>& make) {
  auto library = std::make_shared<int>(1);
  int rebuilds = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < count; ++i) {
      const SummaryCache::Key key{"BIG", 1, "", "D" + std::to_string(50 + i), "2"};
      if (cache.Find(key, library)) continue;
      cache.Put(key, library, make());
      if (round > 0) ++rebuilds;
    }
  }
  return rebuilds;
}

// A summary of 100,000 colours: 23 MB, in a block reserved a sixteenth above it.
std::shared_ptr<const std::string> LargeSummary() {
  constexpr size_t kSize = 23'000'000;
  auto text = std::make_shared<std::string>();
  text->reserve(kSize + kSize / 16);
  text->assign(kSize, 'x');
  return text;
}

// Variants of one library asked for in turn stay once they come back, as many as the ceiling
// holds, however few the floor holds; variants asked for once each hold the floor only. The work
// is counted: every variant was built anew in every round when variants of one library shared
// the room of one.
TEST(SummaryCache, KeepsTheVariantsInUseOfOneLibrary) {
  constexpr size_t kText = 1000;
  const size_t each = SummaryCache::Cost({"BIG", 1, "", "D50", "2"}, std::string(kText, 'x'));
  const auto make = [] { return Text(kText); };
  struct Case {
    int variants;
    size_t ceiling_texts;
    int rebuilds;  // after the first round, of four more
  } cases[] = {{3, 100, 0}, {4, 100, 1}, {8, 100, 5}, {30, 100, 27}, {8, 8, 5}};
  for (const Case& c : cases) {
    SummaryCache cache(c.ceiling_texts * each, 3 * each);  // the floor holds three
    EXPECT_EQ(RebuildsOfVariantsInTurn(cache, c.variants, 5, make), c.rebuilds)
        << c.variants << " variants";
    EXPECT_EQ(cache.size(), std::min<size_t>(c.variants, c.ceiling_texts)) << c.variants;
  }
  // Thirty variants asked for once each: the floor.
  SummaryCache cache(100 * each, 3 * each);
  RebuildsOfVariantsInTurn(cache, 30, 1, make);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_LE(cache.bytes(), 3 * each);
}

// A text comes back in use only while the key it left under is still known: the keys of the
// latest texts to leave, as many and as long as the bound allows.
TEST(SummaryCache, KnowsOnlyTheLatestTextsThatLeft) {
  auto library = std::make_shared<int>(1);
  const SummaryCache::Key returning{"LIB", 1, "returning", "", ""};
  struct Case {
    size_t others;  // texts that leave after it, before it returns
    size_t filter_length;
    bool in_use;
  } cases[] = {{3, 10, true},
               {SummaryCache::kReturnKeys - 2, 10, true},
               {SummaryCache::kReturnKeys + 1, 10, false},
               {SummaryCache::kReturnKeyBytes / 100'000 / 2, 100'000, true},
               {SummaryCache::kReturnKeyBytes / 100'000 + 1, 100'000, false}};
  for (const Case& c : cases) {
    const size_t each = SummaryCache::Cost(returning, std::string(10, 'x'));
    SummaryCache cache(2 * each + each / 2, 0);  // two texts of its size
    cache.Put(returning, library, Text(10));
    for (size_t i = 0; i <= c.others; ++i) {
      std::string filter = std::to_string(i);
      filter.resize(c.filter_length, '.');
      cache.Put({"LIB", 1, filter, "", ""}, library, Text(10));
    }
    ASSERT_EQ(cache.Find(returning, library), nullptr);
    cache.Put(returning, library, Text(10));
    // Two more: the texts asked for once leave first.
    cache.Put({"LIB", 1, "next", "", ""}, library, Text(10));
    cache.Put({"LIB", 1, "after next", "", ""}, library, Text(10));
    EXPECT_EQ(cache.Find(returning, library) != nullptr, c.in_use)
        << c.others << " others, filters of " << c.filter_length;
  }
}

// What the default ceiling holds on a small machine, as the README says: 80 MiB up to 640 MiB of
// memory, three summaries of 100,000 colours in turn (four are each built again); five with
// 1 GiB.
TEST(SummaryCache, DefaultCeilingOfASmallMachine) {
  constexpr int64_t kMiB = 1 << 20;
  EXPECT_EQ(SummaryCache::DefaultCeiling(256 * kMiB), SummaryCache::kFloorBytes);
  EXPECT_EQ(SummaryCache::DefaultCeiling(640 * kMiB), 80 * kMiB);
  EXPECT_EQ(SummaryCache::DefaultCeiling(1024 * kMiB), 128 * kMiB);
  struct Case {
    int64_t memory_mib;
    int variants;
    int rebuilds;  // after the first round, of two more
  } cases[] = {{640, 3, 0}, {640, 4, 8}, {1024, 5, 2}};
  for (const Case& c : cases) {
    SummaryCache cache(SummaryCache::DefaultCeiling(c.memory_mib * kMiB));
    EXPECT_EQ(RebuildsOfVariantsInTurn(cache, c.variants, 3, LargeSummary), c.rebuilds)
        << c.memory_mib << " MiB, " << c.variants;
  }
}

// Put and Drop look only at the texts they let go of (and those of the library they replace),
// however many others are kept: their cost does not grow with the cache. A count of the texts
// looked at shows it where a timing could not.
TEST(SummaryCache, LooksOnlyAtTheTextsItLetsGo) {
  const size_t each = CostOf("MANY", 10, "filter 10000");
  FixedBudget cache(10'000 * each);
  auto many = std::make_shared<int>(1), few = std::make_shared<int>(2);
  for (int i = 0; i < 10'000; ++i)
    cache.Put(KeyOf("MANY", "filter " + std::to_string(10'000 + i)), many, Text(10));
  EXPECT_EQ(cache.size(), 10'000u);
  EXPECT_EQ(cache.LookedAtForTesting(), 0u);
  // A new text: exactly the oldest goes, nothing else is looked at.
  cache.Put(KeyOf("MANY", "filter 99999"), many, Text(10));
  EXPECT_EQ(cache.LookedAtForTesting(), 1u);
  EXPECT_EQ(cache.Find(KeyOf("MANY", "filter 10000"), many), nullptr);
  EXPECT_NE(cache.Find(KeyOf("MANY", "filter 10001"), many), nullptr);
  // A change of another library with three texts: its three are looked at.
  for (int i = 0; i < 3; ++i) cache.Put(KeyOf("FEW", std::to_string(i)), few, Text(10));
  const uint64_t before = cache.LookedAtForTesting();
  cache.Put({"FEW", 2, "", "", ""}, few, Text(10));
  EXPECT_EQ(cache.LookedAtForTesting() - before, 3u);
  cache.Drop("FEW");
  EXPECT_EQ(cache.LookedAtForTesting() - before, 4u);
  cache.Drop("NONE");
  EXPECT_EQ(cache.LookedAtForTesting() - before, 4u);
}

}  // namespace
}  // namespace tolvane
