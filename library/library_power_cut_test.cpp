// The library store on a file system that loses everything not synced: what the store reports as
// done survives a power cut, and what it reported as failed leaves no trace.
#include <functional>
#include <map>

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

  // The cut, then what the store finds when it starts again.
  Model CutAndRestart(std::vector<std::string>* lost = nullptr) {
    std::vector<std::string> undone = faulty_.PowerCut();
    if (lost != nullptr) *lost = undone;
    Restart("");
    EXPECT_EQ(SpotColorLibrary::RemoveTemporaryLeftovers(), 0);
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
      {"delete",
       [] {
         SpotColorLibrary::GetLibrary("Blue")->Delete();
         return true;
       },
       {{"Up", ""}}},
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

TEST_F(PowerCutTest, AnUploadCutShortLeavesNothing) {
  faulty_.FailNth(Op::kWrite, ".part", 1, true, ENOSPC);
  EXPECT_FALSE(SpotColorLibrary::StoreUploadedLibrary("Up", std::string(5000, 'x')));
  EXPECT_EQ(CutAndRestart(), Model());
  EXPECT_TRUE(FolderFiles().empty());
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
