// The library store on a file system that loses everything not synced: what the store reports as
// done survives a power cut, and what it reported as failed leaves no trace.
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "library/library_test_fixture.h"

namespace tolvane {
namespace {

using Op = files::FaultInjectingFileSystem::Operation;
using Model = std::map<std::string, std::string>;  // library -> its colours' names

class PowerCutTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    UseFaultyFileSystem();
  }

  // The cut, then what the store finds when it starts again (the hidden files of unfinished work
  // removed, as the server's start-up does).
  Model CutAndRestart(std::vector<std::string>* lost = nullptr) {
    std::vector<std::string> undone = faulty_.PowerCut();
    if (lost != nullptr) *lost = undone;
    Restart("");
    SpotColorLibrary::RemoveTemporaryLeftovers();  // as the server's start-up does
    Model model;
    for (const std::string& name : SpotColorLibrary::ListLibraries()) {
      auto library = SpotColorLibrary::GetLibrary(name);
      model[name] = library ? Names(*library) : "does not open";
    }
    return model;
  }
};

TEST_F(PowerCutTest, AcknowledgedChangesSurvive) {
  std::string red_file;
  struct Step {
    const char* change;
    std::function<bool()> done;
    Model after;
  };
  const Step steps[] = {
      {"create", [] { return SpotColorLibrary::createLibrary("Red") != nullptr; }, {{"Red", ""}}},
      {"colour",
       [] { return SpotColorLibrary::GetLibrary("Red")->addColor(Lab("Crimson"), false); },
       {{"Red", "Crimson"}}},
      {"rename",
       [&] {
         auto red = SpotColorLibrary::GetLibrary("Red");
         red_file = files::ReadFile(red->file()).value_or("");
         red->rename("Blue");
         return red->name() == "Blue";
       },
       {{"Blue", "Crimson"}}},
      {"upload",
       [&] { return SpotColorLibrary::StoreUploadedLibrary("Up", red_file) != nullptr; },
       {{"Blue", "Crimson"}, {"Up", "Crimson"}}},
      {"colour deleted",
       [] { return SpotColorLibrary::GetLibrary("Up")->DeleteColorWithName("Crimson"); },
       {{"Blue", "Crimson"}, {"Up", ""}}},
      {"delete", [] { return SpotColorLibrary::GetLibrary("Blue")->Delete(); }, {{"Up", ""}}},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(step.done()) << step.change;
    std::vector<std::string> lost;
    EXPECT_EQ(CutAndRestart(&lost), step.after) << step.change;
    EXPECT_EQ(lost, std::vector<std::string>()) << step.change << ": acknowledged, yet not synced";
  }
}

TEST_F(PowerCutTest, AColourWhoseCommitFailedLeavesNoTrace) {
  ASSERT_TRUE(SpotColorLibrary::createLibrary("Red"));
  ASSERT_TRUE(SpotColorLibrary::GetLibrary("Red")->addColor(Lab("Crimson"), false));
  faulty_.FailNth(Op::kSync, "/Red.tolva", 1);
  EXPECT_FALSE(SpotColorLibrary::GetLibrary("Red")->addColor(Lab("Scarlet"), false));
  EXPECT_EQ(faulty_.FailedOperations(), std::vector<std::string>{"sync of Red.tolva"});
  std::vector<std::string> lost;
  EXPECT_EQ(CutAndRestart(&lost), (Model{{"Red", "Crimson"}}));
  // The failed commit was rolled back from its journal, durably.
  EXPECT_EQ(lost, std::vector<std::string>());
}

// A write that fails while a long list is added (its pages spill from the cache to the file)
// may end the request's transaction: the list then counts as not added and none of it stays,
// rather than the colours after the failure committing one by one.
TEST_F(PowerCutTest, AListIsAddedWholeOrNotAtAllWhicheverWriteFails) {
  std::vector<std::shared_ptr<CMColor>> list;
  for (int i = 0; i < 3000; ++i) list.push_back(Spectral("S" + std::to_string(i)));
  bool some_failed = false;
  for (int n = 1; n <= 25; n += 4) {
    SCOPED_TRACE("write " + std::to_string(n) + " fails");
    const std::string name = "Big" + std::to_string(n);
    ASSERT_TRUE(SpotColorLibrary::createLibrary(name));
    for (auto& colour : list) colour->GUID.clear();
    faulty_.FailNth(Op::kWrite, "", n);
    const std::vector<bool> added = SpotColorLibrary::GetLibrary(name)->addColors(list);
    faulty_.ClearFaults();
    const auto count = static_cast<size_t>(std::count(added.begin(), added.end(), true));
    some_failed = some_failed || count == 0;
    EXPECT_TRUE(count == 0 || count == list.size()) << count << " of " << list.size();
    auto again = Restart(name);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Colors.size(), count);
  }
  EXPECT_TRUE(some_failed) << "no failure hit the list";
}

TEST_F(PowerCutTest, AnUploadCutShortLeavesNothing) {
  faulty_.FailNth(Op::kWrite, ".part", 1, true, ENOSPC);
  EXPECT_FALSE(SpotColorLibrary::StoreUploadedLibrary("Up", std::string(5000, 'x')));
  EXPECT_EQ(CutAndRestart(), Model());
  EXPECT_TRUE(FolderFiles().empty());
}

// What a run of changes was told: the libraries and colours acknowledged, and those whose change
// failed (after the machine's disk died they may or may not be there).
struct Told {
  std::map<std::string, std::set<std::string>> sure;
  std::set<std::string> maybe_libraries;
  std::set<std::string> maybe_colours;
};

// A seeded run of creations, colours, renames and deletions until `steps` changes were tried.
Told RunChanges(int seed, int steps) {
  Told told;
  std::mt19937 random(seed);
  for (int i = 0; i < steps; ++i) {
    const int choice = std::uniform_int_distribution<int>(0, 9)(random);
    if (told.sure.empty() || choice == 0) {
      const std::string name = "L" + std::to_string(i);
      if (SpotColorLibrary::createLibrary(name)) {
        told.sure[name];
      } else {
        told.maybe_libraries.insert(name);
      }
      continue;
    }
    auto it = told.sure.begin();
    std::advance(it, std::uniform_int_distribution<size_t>(0, told.sure.size() - 1)(random));
    const std::string name = it->first;
    auto library = SpotColorLibrary::GetLibrary(name);
    if (!library) {
      told.maybe_libraries.insert(name);
      told.maybe_colours.insert(it->second.begin(), it->second.end());
      told.sure.erase(it);
    } else if (choice == 1) {
      if (!library->Delete()) {
        told.maybe_libraries.insert(name);
        told.maybe_colours.insert(it->second.begin(), it->second.end());
      }
      told.sure.erase(it);
    } else if (choice == 2) {
      const std::string new_name = "R" + std::to_string(i);
      library->rename(new_name);
      if (library->name() == new_name) {
        told.sure[new_name] = std::move(it->second);
        told.sure.erase(name);
      } else if (library->name() != name || !library->Live()) {
        told.maybe_libraries.insert({name, new_name});
        told.maybe_colours.insert(it->second.begin(), it->second.end());
        told.sure.erase(it);
      }
    } else {
      const std::string colour = "C" + std::to_string(i);
      if (library->addColor(Lab(colour), false)) {
        it->second.insert(colour);
      } else {
        told.maybe_colours.insert(colour);
      }
    }
  }
  return told;
}

// The machine's disk dies at its n-th write or sync (every later one fails too), then the power
// goes: whatever the store acknowledged is there after the restart, and nothing it never did.
TEST_F(PowerCutTest, ADiskThatDiesAtAnyWriteLosesNothingAcknowledged) {
  for (int n = 1; n < 120; n += 9) {
    SCOPED_TRACE("dies at " + std::to_string(n));
    Restart("");
    for (const std::string& name : SpotColorLibrary::ListLibraries()) {
      auto library = SpotColorLibrary::GetLibrary(name);
      ASSERT_TRUE(library) << name << " does not open";
      ASSERT_TRUE(library->Delete());
    }
    faulty_.FailNth(n % 2 == 1 ? Op::kWrite : Op::kSync, "", n, /*and_later=*/true);
    const Told told = RunChanges(n, 40);
    faulty_.ClearFaults();
    std::vector<std::string> lost;
    const Model after = CutAndRestart(&lost);
    SCOPED_TRACE("lost by the cut: " + testing::PrintToString(lost));
    for (const auto& [library, colours] : told.sure) {
      ASSERT_TRUE(after.contains(library)) << library << " was lost";
      EXPECT_NE(after.at(library), "does not open") << library;
      for (const std::string& colour : colours)
        EXPECT_NE(("|" + after.at(library) + "|").find("|" + colour + "|"), std::string::npos)
            << library << " lost " << colour;
    }
    for (const auto& [library, colours] : after) {
      EXPECT_NE(colours, "does not open") << library;
      EXPECT_TRUE(told.sure.contains(library) || told.maybe_libraries.contains(library))
          << library << " was never acknowledged";
      if (colours.empty() || colours == "does not open") continue;
      std::stringstream names(colours);
      for (std::string colour; std::getline(names, colour, '|');) {
        EXPECT_TRUE((told.sure.contains(library) && told.sure.at(library).contains(colour)) ||
                    told.maybe_colours.contains(colour))
            << library << " holds " << colour;
      }
    }
    ASSERT_FALSE(HasFailure());
  }
}

TEST_F(LibraryTest, StartUpRemovesHiddenTemporaryFiles) {
  for (const char* name : {".new-1.part", ".upload-2.part", ".upload-2.part-journal"})
    ASSERT_TRUE(files::CreateExclusive(folder_ / name, "left by a crash"));
  ASSERT_TRUE(NewLibrary("Red"));
  EXPECT_EQ(SpotColorLibrary::RemoveTemporaryLeftovers(), 3);
  EXPECT_EQ(FolderFiles(), std::vector<std::string>{"Red.tolva"});
}

}  // namespace
}  // namespace tolvane
