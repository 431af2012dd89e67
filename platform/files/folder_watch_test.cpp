/*
 * Tests FolderWatch against a real folder: names changed between two Take calls come back once
 * each, changes outside the folder are not reported, and moving the folder away ends the watch for
 * good. Take gathers the names in a std::set, so they come back sorted and the exact vector below
 * can be compared.
 */
#include "platform/files/folder_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/files/temp_folder.h"

namespace tolvane::files {
namespace {

TEST(FolderWatch, ReportsEachChangedNameOnceUntilTheFolderGoes) {
  TempFolder temp("folder-watch");
  const Path folder = temp / "watched";
  std::filesystem::create_directory(folder);
  FolderWatch watch(folder);
  ASSERT_TRUE(watch.Watching());
  EXPECT_TRUE(watch.Take().names.empty());

  ASSERT_TRUE(CreateExclusive(folder / "made", "x"));
  ASSERT_TRUE(CreateExclusive(folder / "moved", "x"));
  ASSERT_TRUE(RenameNoReplace(folder / "moved", folder / "moved here"));
  ASSERT_TRUE(RemoveFile(folder / "made"));
  ASSERT_TRUE(CreateExclusive(temp / "outside", "x"));  // another folder: not reported
  FolderWatch::Changes changes = watch.Take();
  EXPECT_FALSE(changes.lost);
  // "made" is reported although it is gone again, and a rename reports both the old and the new
  // name.
  EXPECT_EQ(changes.names, (std::vector<std::string>{"made", "moved", "moved here"}));
  EXPECT_TRUE(watch.Take().names.empty());  // each change once

  // The folder moved away: its names can no longer be followed, and the watch ends.
  std::filesystem::rename(folder, temp / "elsewhere");
  EXPECT_TRUE(watch.Take().lost);
  EXPECT_FALSE(watch.Watching());
  // With the descriptor closed, every later Take reports lost at once.
  EXPECT_TRUE(watch.Take().lost);
}

TEST(FolderWatch, AFolderThatIsNotThereIsNotWatched) {
  TempFolder temp("folder-watch");
  EXPECT_FALSE(FolderWatch(temp / "missing").Watching());
}

}  // namespace
}  // namespace tolvane::files
