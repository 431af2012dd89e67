// Readers of the library view, holding no baton, see each change of a library in one step: all
// of one request's colours or none, and a renamed library under one of its names, never both.
#include "library/library_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "library/library_test_fixture.h"

namespace tolvane {
namespace {

constexpr int kBatches = 20;
constexpr int kPerBatch = 200;

std::string ColourName(int batch, int i) {
  return "B" + std::to_string(batch) + " " + std::to_string(i);
}

TEST_F(LibraryTest, ViewReadersSeeEachChangeWhole) {
  ASSERT_TRUE(NewLibrary("Spots"));
  std::atomic<bool> stop{false};
  std::atomic<int> torn_batches{0}, both_names{0}, looks{0}, found_library{0};
  std::thread reader([&] {
    for (; !stop.load(); ++looks) {
      ViewReader view;
      auto spots = SpotColorLibrary::FindCachedInView("Spots");
      auto dots = SpotColorLibrary::FindCachedInView("Dots");
      // Neither while the folder's watch reports the old file gone: the whole path looks then.
      if (spots && dots) ++both_names;
      auto library = spots ? spots : dots;
      if (!library) continue;
      ++found_library;
      for (int b = 0; b < kBatches; ++b) {
        int found = 0;
        for (int i = 0; i < kPerBatch; ++i)
          found += library->ColourInView(ColourName(b, i)) != nullptr;
        if (found != 0 && found != kPerBatch) ++torn_batches;
      }
    }
  });
  auto library = SpotColorLibrary::GetLibrary("Spots");
  while (looks.load() == 0) std::this_thread::yield();  // the reader runs beside every step
  for (int b = 0; b < kBatches; ++b) {
    std::vector<std::shared_ptr<CMColor>> colours;
    std::vector<std::string> names;
    for (int i = 0; i < kPerBatch; ++i) {
      colours.push_back(Lab(ColourName(b, i)));
      names.push_back(ColourName(b, i));
    }
    ASSERT_EQ(library->addColors(colours), std::vector<bool>(kPerBatch, true));
    library->rename(b % 2 ? "Spots" : "Dots");
    SpotColorLibrary::FindCached("Spots");  // settles what the folder's watch reports
    if (b % 3 == 0)
      ASSERT_EQ(library->DeleteColorsWithNames(names), std::vector<bool>(kPerBatch, true));
  }
  stop = true;
  reader.join();
  EXPECT_EQ(torn_batches, 0);
  EXPECT_EQ(both_names, 0);
  EXPECT_GT(found_library, 0);
}

}  // namespace
}  // namespace tolvane
