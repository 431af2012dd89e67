// Library summaries taken while other clients change the library: colours deleted one by one,
// colours added, the library renamed back and forth. Every answer that lists the library holds
// every colour nobody touched, and a client's own acknowledged additions; and of each request
// that adds colours, all of them or none.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/load/load_fixture.h"

namespace tolvane::load {
namespace {

constexpr auto kRunTime = std::chrono::seconds(5);
// Large enough that building one summary takes several of the baton's time slices, so other
// requests run in the middle of it.
constexpr int kKept = 15'000;

std::string Numbered(const char* stem, int i) {
  return std::string(stem) + " " + std::to_string(i);
}

using SummaryConsistencyTest = LoadTest;

TEST_F(SummaryConsistencyTest, EveryUntouchedColourIsListedWhateverRunsBeside) {
  ApiClient admin = AdminClient();
  // "Shrinking": kept colours between colours that are deleted one per request, so that every
  // delete moves the kept ones after it. "Turning": renamed between two names all the time.
  for (const char* name : {"Shrinking", "Turning A"})
    ASSERT_EQ(admin.Call("new_library", {{"name", name}}).Result(), "success");
  ASSERT_NO_FATAL_FAILURE(AddSpectralColours(
      "Shrinking", 2 * kKept, [](int i) { return Numbered(i % 2 ? "drop" : "keep", i / 2); }));
  ASSERT_NO_FATAL_FAILURE(
      AddSpectralColours("Turning A", kKept, [](int i) { return Numbered("turn", i); }));

  std::set<std::string> kept, turning;
  for (int i = 0; i < kKept; ++i) {
    kept.insert(Numbered("keep", i));
    turning.insert(Numbered("turn", i));
  }

  std::atomic<bool> stop = false;
  std::mutex failures_mu;
  std::vector<std::string> failures;
  auto fail = [&](std::string what) {
    std::lock_guard lock(failures_mu);
    if (failures.size() < 10) failures.push_back(std::move(what));
  };
  // Whether the listed colours hold every expected one; an answer without a list (the library
  // is under its other name just now) holds nothing to check.
  auto check = [&](const std::string& who, const std::optional<std::vector<std::string>>& listed,
                   const std::set<std::string>& expected) {
    if (!listed) return;
    const std::set<std::string> held(listed->begin(), listed->end());
    for (const std::string& name : expected) {
      if (!held.contains(name)) {
        return fail(who + ": \"" + name + "\" left out of " + std::to_string(held.size()) +
                    " colours");
      }
    }
  };
  int summaries = 0;
  std::mutex summaries_mu;
  auto counted = [&] {
    std::lock_guard lock(summaries_mu);
    ++summaries;
  };

  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // deletes the "drop" colours one per request
    ApiClient client = AdminClient();
    for (int i = 0; !stop && i < kKept; ++i) {
      ApiAnswer answer = client.Call("delete_colors", {{"library", "Shrinking"}},
                                     NamesBody({Numbered("drop", i)}));
      if (answer.Result() != "complete") fail("delete_colors: " + answer.body);
    }
  });
  threads.emplace_back([&] {  // renames "Turning A" to "Turning B" and back
    ApiClient client = AdminClient();
    for (int i = 0; !stop; ++i) {
      const std::string from = i % 2 ? "Turning B" : "Turning A";
      const std::string to = i % 2 ? "Turning A" : "Turning B";
      ApiAnswer answer = client.Call("rename_library", {{"original", from}, {"new", to}});
      if (answer.Result() != "ok") fail("rename_library: " + answer.body);
    }
  });
  threads.emplace_back([&] {  // adds colours of its own and reads them back at once
    ApiClient client = AdminClient();
    std::set<std::string> expected = kept;
    for (int i = 0; !stop; ++i) {
      const std::string own = Numbered("own", i);
      ApiAnswer answer =
          client.Call("add_colors", {{"library", "Shrinking"}}, SpectralColoursBody({own}));
      if (answer.Result() != "complete") fail("add_colors: " + answer.body);
      expected.insert(own);
      std::optional<std::vector<std::string>> listed = client.ColourNames("Shrinking");
      if (!listed) fail("library_colors of Shrinking after add_colors answered no list");
      check("after its own add_colors", listed, expected);
      counted();
    }
  });
  for (int reader = 0; reader < 2; ++reader) {
    threads.emplace_back([&] {
      ApiClient client = AdminClient();
      while (!stop) {
        std::optional<std::vector<std::string>> listed = client.ColourNames("Shrinking");
        if (!listed) fail("library_colors of Shrinking answered no list");
        check("Shrinking", listed, kept);
        counted();
      }
    });
    threads.emplace_back([&] {
      ApiClient client = AdminClient();
      while (!stop) {
        for (const char* name : {"Turning A", "Turning B"})
          check(name, client.ColourNames(name), turning);
        counted();
      }
    });
  }
  std::this_thread::sleep_for(kRunTime);
  stop = true;
  for (auto& thread : threads) thread.join();
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  EXPECT_GT(summaries, 0);
}

// Large requests beside summaries of the same library: a summary that lists some colours of one
// request but not all saw the request half made.
TEST_F(SummaryConsistencyTest, ASummaryListsAllOrNoneOfEachRequestsColours) {
  constexpr int kPerRequest = 2'000;
  constexpr int kWriters = 2;
  constexpr int kRequestsPerWriter = 12;
  ApiClient admin = AdminClient();
  ASSERT_EQ(admin.Call("new_library", {{"name", "Growing"}}).Result(), "success");

  std::mutex failures_mu;
  std::vector<std::string> failures;
  auto fail = [&](std::string what) {
    std::lock_guard lock(failures_mu);
    if (failures.size() < 10) failures.push_back(std::move(what));
  };
  std::atomic<int> writers_left = kWriters;
  std::atomic<int> summaries = 0;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      ApiClient client = AdminClient();
      for (int r = 0; r < kRequestsPerWriter; ++r) {
        // "w<writer>r<request> <n>": the request a listed colour came with.
        const std::string stem = "w" + std::to_string(w) + "r" + std::to_string(r);
        std::vector<std::string> names;
        for (int n = 0; n < kPerRequest; ++n) names.push_back(Numbered(stem.c_str(), n));
        ApiAnswer answer =
            client.Call("add_colors", {{"library", "Growing"}}, SpectralColoursBody(names));
        if (answer.Result() != "complete") fail("add_colors: " + answer.body);
      }
      --writers_left;
    });
  }
  for (int reader = 0; reader < 3; ++reader) {
    threads.emplace_back([&] {
      ApiClient client = AdminClient();
      while (writers_left > 0) {
        std::optional<std::vector<std::string>> listed = client.ColourNames("Growing");
        if (!listed) {
          fail("library_colors of Growing answered no list");
          return;
        }
        std::map<std::string, int> per_request;
        for (const std::string& name : *listed) ++per_request[name.substr(0, name.find(' '))];
        for (const auto& [stem, count] : per_request) {
          if (count != kPerRequest) {
            fail("a summary of " + std::to_string(listed->size()) + " colours lists " +
                 std::to_string(count) + " of the " + std::to_string(kPerRequest) +
                 " colours of request " + stem);
          }
        }
        ++summaries;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  EXPECT_GT(summaries, 0);
}

}  // namespace
}  // namespace tolvane::load
