#include "server/summary_cache.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvane {
namespace {

SummaryCache::Key KeyOf(std::string library, std::string filter = "") {
  return {std::move(library), 1, std::move(filter), "", ""};
}

std::shared_ptr<const std::string> Text(size_t bytes) {
  return std::make_shared<const std::string>(bytes, 'x');
}

TEST(SummaryCache, FindsATextOnlyForTheObjectItWasMadeOf) {
  BatonHolder hold;
  SummaryCache cache;
  auto library = std::make_shared<int>(1), other = std::make_shared<int>(1);
  auto text = Text(10);
  cache.Put(KeyOf("A"), library, text);
  EXPECT_EQ(cache.Find(KeyOf("A"), library), text);
  EXPECT_EQ(cache.Find(KeyOf("A"), other), nullptr);  // a library made again under the name
  EXPECT_EQ(cache.Find(KeyOf("A", "f"), library), nullptr);
  EXPECT_EQ(cache.Find({"A", 2, "", "", ""}, library), nullptr);  // changed since
}

// Clients asking for one library under different illuminants, observers or filters each find
// their own text; a change of the library makes every older text of it go.
TEST(SummaryCache, KeepsTheVariantsOfOneLibraryUntilItChanges) {
  BatonHolder hold;
  SummaryCache cache;
  auto a = std::make_shared<int>(1), b = std::make_shared<int>(2);
  const SummaryCache::Key variants[] = {
      {"A", 1, "", "D50", "2"}, {"A", 1, "", "D65", "10"}, {"A", 1, "red", "D65", "10"}};
  for (const auto& key : variants) cache.Put(key, a, Text(10));
  cache.Put(KeyOf("B"), b, Text(5));
  for (const auto& key : variants) EXPECT_NE(cache.Find(key, a), nullptr) << key.ill;
  EXPECT_EQ(cache.bytes(), 35u);
  cache.Put(variants[1], a, Text(20));  // made again: replaces its own text only
  EXPECT_EQ(cache.bytes(), 45u);
  cache.Put({"A", 2, "", "D50", "2"}, a, Text(7));
  for (const auto& key : variants) EXPECT_EQ(cache.Find(key, a), nullptr) << key.ill;
  EXPECT_EQ(cache.bytes(), 12u);
  cache.Drop("A");
  EXPECT_EQ(cache.Find({"A", 2, "", "D50", "2"}, a), nullptr);
  EXPECT_NE(cache.Find(KeyOf("B"), b), nullptr);
  EXPECT_EQ(cache.bytes(), 5u);
}

TEST(SummaryCache, StaysWithinItsBytesLeastRecentlyUsedFirst) {
  BatonHolder hold;
  SummaryCache cache(100);
  std::vector<std::shared_ptr<int>> libraries;
  for (int i = 0; i < 4; ++i) libraries.push_back(std::make_shared<int>(i));
  cache.Put(KeyOf("0"), libraries[0], Text(40));
  cache.Put(KeyOf("1"), libraries[1], Text(40));
  ASSERT_NE(cache.Find(KeyOf("0"), libraries[0]), nullptr);  // now "1" is the oldest use
  cache.Put(KeyOf("2"), libraries[2], Text(40));
  EXPECT_NE(cache.Find(KeyOf("0"), libraries[0]), nullptr);
  EXPECT_EQ(cache.Find(KeyOf("1"), libraries[1]), nullptr);
  EXPECT_NE(cache.Find(KeyOf("2"), libraries[2]), nullptr);
  EXPECT_EQ(cache.bytes(), 80u);
  cache.Put(KeyOf("3"), libraries[3], Text(100));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.bytes(), 100u);
  // Larger than the whole budget: kept alone while it is the one asked for, until another comes.
  cache.Put(KeyOf("1"), libraries[1], Text(250));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_NE(cache.Find(KeyOf("1"), libraries[1]), nullptr);
  cache.Put(KeyOf("2"), libraries[2], Text(30));
  EXPECT_EQ(cache.Find(KeyOf("1"), libraries[1]), nullptr);
  EXPECT_EQ(cache.bytes(), 30u);
}

}  // namespace
}  // namespace tolvane
