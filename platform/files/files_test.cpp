#include "platform/files/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/files/temp_folder.h"

namespace tolvane::files {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void TearDown() override { SetFaultsForTesting({}); }
  TempFolder temp_{"files_test"};
  const Path& dir_ = temp_.path();
};

TEST_F(FilesTest, CreateExclusiveNeverOverwrites) {
  Path p = dir_ / "a";
  EXPECT_TRUE(CreateExclusive(p, "one"));
  EXPECT_FALSE(CreateExclusive(p, "two"));
  EXPECT_EQ(ReadFile(p), "one");
}

TEST_F(FilesTest, RenameNoReplaceKeepsTheTarget) {
  ASSERT_TRUE(CreateExclusive(dir_ / "a", "A"));
  ASSERT_TRUE(CreateExclusive(dir_ / "b", "B"));
  EXPECT_FALSE(RenameNoReplace(dir_ / "a", dir_ / "b"));
  EXPECT_EQ(ReadFile(dir_ / "a"), "A");
  EXPECT_EQ(ReadFile(dir_ / "b"), "B");
  EXPECT_TRUE(RenameNoReplace(dir_ / "a", dir_ / "c"));
  EXPECT_FALSE(Exists(dir_ / "a"));
  EXPECT_EQ(ReadFile(dir_ / "c"), "A");
}

TEST_F(FilesTest, ReplaceFileKeepsTheOldFileOnFailure) {
  Path p = dir_ / "settings";
  ASSERT_TRUE(ReplaceFile(p, "old"));
  SetFaultsForTesting({.fail_writes = true});
  EXPECT_FALSE(ReplaceFile(p, "new"));
  SetFaultsForTesting({.fail_renames = true});
  EXPECT_FALSE(ReplaceFile(p, "new"));
  SetFaultsForTesting({});
  EXPECT_EQ(ReadFile(p), "old");
  EXPECT_EQ(ListFolder(dir_).size(), 1u) << "temporary files left behind";
  EXPECT_TRUE(ReplaceFile(p, "new"));
  EXPECT_EQ(ReadFile(p), "new");
}

TEST_F(FilesTest, CreateExclusiveRemovesAPartialFile) {
  SetFaultsForTesting({.fail_writes = true});
  EXPECT_FALSE(CreateExclusive(dir_ / "x", "data"));
  EXPECT_FALSE(Exists(dir_ / "x"));
}

TEST_F(FilesTest, SharedDataFolderFollowsTheEnvironment) {
  ::setenv("TOLVANE_SHARED_DATA", (dir_ / "shared").c_str(), 1);
  EXPECT_EQ(SharedDataFolder(), dir_ / "shared");
  EXPECT_TRUE(IsFolder(dir_ / "shared"));
  ::unsetenv("TOLVANE_SHARED_DATA");
}

TEST_F(FilesTest, AppendFileAppends) {
  Path p = dir_ / "log.txt";
  {
    auto f = AppendFile::Open(p);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->Write("a\r\n"));
  }
  auto f = AppendFile::Open(p);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->Write("b\r\n"));
  EXPECT_EQ(ReadFile(p), "a\r\nb\r\n");
  EXPECT_FALSE(AppendFile::Open(dir_ / "missing" / "log.txt"));
}

}  // namespace
}  // namespace tolvane::files
