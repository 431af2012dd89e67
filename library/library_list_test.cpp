#include "library/library_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/server_log.h"
#include "library/library_files.h"
#include "library/library_test_fixture.h"
#include "library/spot_color_library.h"
#include "platform/files/files.h"
#include "platform/files/temp_folder.h"
#include "platform/json/json.h"

namespace tolvane {
namespace {

using LibraryListTest = LibraryTest;

// Every store operation that adds, moves or removes a library file leaves the kept list as a
// walk of the folder finds it then, names and JSON text alike. (Each walk publishes its own
// list, so each step starts from a right one and is judged on its own.)
TEST_F(LibraryListTest, FollowsEveryOperationThatChangesTheFolder) {
  ASSERT_TRUE(SpotColorLibrary::ListLibraries().empty());  // publishes the first list
  ASSERT_TRUE(SpotColorLibrary::createLibrary("Green"));
  const std::string bytes = files::ReadFile(folder_ / "Green.tolva").value();
  files::TempFolder elsewhere("library-list-test");
  const std::filesystem::path outside = elsewhere.path() / "Outside.tolva";
  ASSERT_TRUE(files::CreateExclusive(outside, bytes));
  const std::filesystem::path cxf = elsewhere.path() / "Swatches.cxf";
  ASSERT_TRUE(files::CreateExclusive(cxf, ""));
  SpotColorLibrary::SetCxfReader([](const std::filesystem::path&) {
    return std::vector<std::shared_ptr<CMColor>>{Lab("Red")};
  });
  struct Step {
    const char* what;
    std::function<void()> run;
  } steps[] = {
      {"create", [] { ASSERT_TRUE(SpotColorLibrary::createLibrary("blue")); }},
      {"rename", [] { SpotColorLibrary::GetLibrary("Green")->rename("Teal"); }},
      {"rename to another case", [] { SpotColorLibrary::GetLibrary("Teal")->rename("TEAL"); }},
      {"upload", [&] { ASSERT_TRUE(SpotColorLibrary::StoreUploadedLibrary("Up", bytes)); }},
      {"upload under a taken name",
       [&] { ASSERT_TRUE(SpotColorLibrary::StoreUploadedLibrary("up", bytes)); }},
      {"refused upload", [] { ASSERT_FALSE(SpotColorLibrary::StoreUploadedLibrary("No", "x")); }},
      {"import of a library file", [&] { ASSERT_TRUE(SpotColorLibrary::ImportLibrary(outside)); }},
      {"import of a CxF3 file", [&] { ASSERT_TRUE(SpotColorLibrary::ImportCXF(cxf)); }},
      {"delete", [] { ASSERT_TRUE(SpotColorLibrary::GetLibrary("BLUE")->Delete()); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.run();
    std::shared_ptr<const LibraryList::Snapshot> kept = LibraryList::Global().Current();
    ASSERT_NE(kept, nullptr);
    const std::vector<std::string> walked = SpotColorLibrary::ListLibraries();
    EXPECT_EQ(kept->names, walked);
    Json list = Json::Array();
    for (const std::string& name : walked) list.Append(name);
    ASSERT_NE(kept->json, nullptr);
    EXPECT_EQ(*kept->json, list.ToText(JsonNumberStyle::kFixed15));
  }
  EXPECT_EQ(LibraryList::Global().Current()->names,
            (std::vector<std::string>{"Outside", "Swatches", "TEAL", "Up", "up 2"}));
}

// Files placed, renamed or removed beside the server, and a folder replaced whole, show in the
// kept list within about a second (library_list.h), as a request sees it: the kept list, or a
// walk when there is none.
TEST_F(LibraryListTest, FollowsChangesMadeBesideTheServer) {
  ASSERT_TRUE(SpotColorLibrary::ListLibraries().empty());
  ASSERT_TRUE(SpotColorLibrary::createLibrary("Made"));
  const std::string bytes = files::ReadFile(folder_ / "Made.tolva").value();
  auto listed_soon = [](const std::vector<std::string>& expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> names;
    while (std::chrono::steady_clock::now() < deadline) {
      std::shared_ptr<const LibraryList::Snapshot> kept = LibraryList::Global().Current();
      names = kept ? kept->names : SpotColorLibrary::ListLibraries();
      if (names == expected) return names;
      // The watch's thread logs what it saw under the baton.
      BatonReleaser release;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return names;
  };
  const std::filesystem::path moved_away = folder_.parent_path() / "Libraries moved away";
  struct Step {
    const char* what;
    std::function<void()> run;
    std::vector<std::string> expected;
    std::vector<std::string> gone = {};  // served before the step, not after it
  } steps[] = {
      {"copied in",
       [&] { ASSERT_TRUE(files::CreateExclusive(folder_ / "Placed.TOLVA", bytes)); },
       {"Made", "Placed"}},
      {"renamed",
       [&] { std::filesystem::rename(folder_ / "Placed.TOLVA", folder_ / "Moved.tolva"); },
       {"Made", "Moved"},
       {"Placed"}},
      {"removed", [&] { std::filesystem::remove(folder_ / "Moved.tolva"); }, {"Made"}, {"Moved"}},
      // Work files of the server's kind never drop a library of a name like theirs.
      {"work files",
       [&] {
         ASSERT_TRUE(files::CreateExclusive(folder_ / "Made.tolva-journal", ""));
         ASSERT_TRUE(files::CreateExclusive(folder_ / ".Made.tolva.part", ""));
         std::filesystem::remove(folder_ / "Made.tolva-journal");
       },
       {"Made"}},
      {"folder replaced",
       [&] {
         std::filesystem::rename(folder_, moved_away);
         std::filesystem::create_directory(folder_);
         ASSERT_TRUE(files::CreateExclusive(folder_ / "Restored.tolva", bytes));
       },
       {"Restored"},
       {"Made"}},
      {"copied into the new folder",
       [&] { ASSERT_TRUE(files::CreateExclusive(folder_ / "Again.tolva", bytes)); },
       {"Again", "Restored"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.run();
    EXPECT_EQ(listed_soon(step.expected), step.expected);
    // What is listed is what is served, also of a library that was open.
    for (const std::string& name : step.expected)
      EXPECT_NE(SpotColorLibrary::GetLibrary(name), nullptr) << name;
    for (const std::string& name : step.gone)
      EXPECT_EQ(SpotColorLibrary::GetLibrary(name), nullptr) << name;
  }
}

// Ten thousand files placed at once (as a copy of a folder of libraries does) are applied to the
// list in one look: one new list, written as JSON once, not one per name.
TEST_F(LibraryListTest, FilesPlacedByTheThousandAreAppliedInOneRebuild) {
  ASSERT_TRUE(SpotColorLibrary::ListLibraries().empty());
  ASSERT_TRUE(SpotColorLibrary::createLibrary("Made"));
  LibraryList& list = LibraryList::Global();
  constexpr int kPlaced = 10000;
  uint64_t before;
  {
    LibraryList::LooksHeld held(list);
    before = list.RebuildsForTesting();
    for (int i = 0; i < kPlaced; ++i) {
      const std::filesystem::path placed = folder_ / ("Placed " + std::to_string(i) + ".tolva");
      ASSERT_EQ(::link((folder_ / "Made.tolva").c_str(), placed.c_str()), 0);
    }
  }
  list.LookNowForTesting();
  ASSERT_NE(list.Current(), nullptr);
  EXPECT_EQ(list.Current()->names.size(), size_t{kPlaced} + 1);
  EXPECT_EQ(list.RebuildsForTesting() - before, 1u);
  EXPECT_EQ(list.Current()->names, SpotColorLibrary::ListLibraries());
}

// A watch whose queue overflowed lost changes: the list is read afresh, and every cached library
// is checked against its file (here one renamed over while the changes were lost).
TEST_F(LibraryListTest, AWatchWhoseQueueOverflowedHasTheFolderReadAfresh) {
  ASSERT_TRUE(SpotColorLibrary::ListLibraries().empty());
  auto kept = SpotColorLibrary::createLibrary("Kept");
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->addColors({Lab("Kept colour")}), std::vector<bool>{true});
  auto other = SpotColorLibrary::createLibrary("Other");
  ASSERT_TRUE(other);
  ASSERT_EQ(other->addColors({Lab("Other colour")}), std::vector<bool>{true});
  ASSERT_NE(LibraryList::Global().Current(), nullptr);
  int queue_limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;
  LibraryList& list = LibraryList::Global();
  {
    LibraryList::LooksHeld held(list);
    ASSERT_TRUE(files::CreateExclusive(folder_ / "scratch", ""));
    for (int i = 0; i <= queue_limit; ++i) {
      const std::filesystem::path name = folder_ / ("n" + std::to_string(i));
      ASSERT_EQ(::link((folder_ / "scratch").c_str(), name.c_str()), 0);
    }
    std::filesystem::rename(folder_ / "Other.tolva", folder_ / "Kept.tolva");
  }
  list.LookNowForTesting();
  EXPECT_EQ(list.Current(), nullptr);
  EXPECT_EQ(SpotColorLibrary::ListLibraries(), std::vector<std::string>{"Kept"});
  ASSERT_NE(list.Current(), nullptr) << "the walk after the overflow watches and publishes";
  auto served = SpotColorLibrary::GetLibrary("Kept");
  ASSERT_NE(served, nullptr);
  EXPECT_EQ(Names(*served), "Other colour");
}

// Two files whose names differ only in letter case or canonical form are one library: the list
// shows the one listed first, the log names the other once, and a request for either spelling
// is served from the listed file, also after a restart, when the folder is walked afresh. Once
// the listed file is removed, the other is the library.
TEST_F(LibraryListTest, NamesThatDifferOnlyInCaseOrFormAreOneLibrary) {
  const std::filesystem::path log = folder_.parent_path() / "log.txt";
  const std::filesystem::path log_folder_before = ServerContext::Global().folder();
  ServerContext::Global().SetFolder(folder_.parent_path());
  // The watch's thread may have made the look, and logs under the baton: waited for a while.
  auto log_lines_naming = [&](const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int count = 0;
    while (count == 0 && std::chrono::steady_clock::now() < deadline) {
      FlushLog();
      std::ifstream in(log);
      for (std::string line; std::getline(in, line);)
        count += line.find("The file " + file.string() + " in the library folder is not listed") !=
                 std::string::npos;
      BatonReleaser release;
      if (count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return count;
  };
  struct Case {
    const char* what;
    std::string listed, other;
  } cases[] = {
      {"letter case", "Abc", "abc"},
      // The other spelling is lower by bytes: the one listed first stays listed all the same.
      {"canonical form", "Caf\xc3\xa9", "Cafe\xcc\x81"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LibraryList& list = LibraryList::Global();
    ASSERT_EQ(SpotColorLibrary::ListLibraries(), std::vector<std::string>{});
    auto listed = SpotColorLibrary::createLibrary(c.listed);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->addColors({Lab("listed colour")}), std::vector<bool>{true});
    auto made = SpotColorLibrary::createLibrary("Made");
    ASSERT_TRUE(made);
    ASSERT_EQ(made->addColors({Lab("other colour")}), std::vector<bool>{true});
    made.reset();
    const std::filesystem::path other_file = folder_ / LibraryFileName(c.other);
    {
      LibraryList::LooksHeld held(list);
      std::filesystem::rename(folder_ / "Made.tolva", other_file);
    }
    list.LookNowForTesting();
    ASSERT_NE(list.Current(), nullptr);
    EXPECT_EQ(list.Current()->names, std::vector<std::string>{c.listed});
    EXPECT_EQ(list.Current()->json->find(c.other), std::string::npos) << *list.Current()->json;
    EXPECT_EQ(log_lines_naming(other_file), 1);
    for (const std::string& name : {c.listed, c.other}) {
      auto served = SpotColorLibrary::GetLibrary(name);
      ASSERT_NE(served, nullptr) << name;
      EXPECT_EQ(Names(*served), "listed colour") << name;
    }
    // A restart walks the folder: the other spelling, asked for first, still reaches the file
    // listed before.
    SpotColorLibrary::ResetForTesting();
    SpotColorLibrary::Init("Tolvane Server", *fs_);
    EXPECT_EQ(SpotColorLibrary::ListLibraries(), std::vector<std::string>{c.listed});
    for (const std::string& name : {c.other, c.listed}) {
      auto served = SpotColorLibrary::GetLibrary(name);
      ASSERT_NE(served, nullptr) << name;
      EXPECT_EQ(Names(*served), "listed colour") << name;
    }
    {
      LibraryList::LooksHeld held(list);
      std::filesystem::remove(folder_ / LibraryFileName(c.listed));
    }
    list.LookNowForTesting();
    EXPECT_EQ(list.Current()->names, std::vector<std::string>{c.other});
    auto served = SpotColorLibrary::GetLibrary(c.listed);
    ASSERT_NE(served, nullptr);
    EXPECT_EQ(Names(*served), "other colour");
    std::filesystem::remove(other_file);
    SpotColorLibrary::ResetForTesting();
    SpotColorLibrary::Init("Tolvane Server", *fs_);
  }
  EXPECT_EQ(log_lines_naming(folder_ / "abc.tolva"), 1) << "named once while it stays out";
  ServerContext::Global().SetFolder(log_folder_before);
}

// A walk that overlapped a change may have missed it: it is not published over the change.
TEST_F(LibraryListTest, AWalkThatOverlappedAChangeIsNotPublished) {
  ASSERT_TRUE(SpotColorLibrary::ListLibraries().empty());
  LibraryList& list = LibraryList::Global();
  const uint64_t walk_began = list.Generation();
  ASSERT_TRUE(SpotColorLibrary::createLibrary("Made meanwhile"));
  list.Publish(folder_, {}, walk_began);
  EXPECT_EQ(list.Current()->names, std::vector<std::string>{"Made meanwhile"});
}

}  // namespace
}  // namespace tolvane
