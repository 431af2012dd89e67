#include "platform/files/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/files/fault_injecting_file_system.h"
#include "platform/files/temp_folder.h"

namespace tolvane::files {
namespace {

class FilesTest : public ::testing::Test {
 protected:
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
  using Op = FaultInjectingFileSystem::Operation;
  Path p = dir_ / "settings";
  ASSERT_TRUE(ReplaceFile(p, "old"));
  for (Op op : {Op::kWrite, Op::kSync, Op::kRename}) {
    FaultInjectingFileSystem fs;
    fs.FailNth(op, ".part", 1);
    EXPECT_FALSE(ReplaceFile(fs, p, "new")) << static_cast<int>(op);
    EXPECT_EQ(fs.FailedOperations().size(), 1u);
    EXPECT_EQ(ReadFile(p), "old");
    EXPECT_EQ(ListFolder(dir_).size(), 1u) << "temporary files left behind";
  }
  EXPECT_TRUE(ReplaceFile(p, "new"));
  EXPECT_EQ(ReadFile(p), "new");
}

// Every change a call reports as done is durable: a power cut right after it undoes nothing.
TEST_F(FilesTest, WhatIsReportedDoneSurvivesAPowerCut) {
  FaultInjectingFileSystem fs;
  ASSERT_TRUE(CreateExclusive(fs, dir_ / "a", "A"));
  ASSERT_TRUE(CreateExclusive(fs, dir_ / "gone", "G"));
  ASSERT_TRUE(RenameNoReplace(fs, dir_ / "a", dir_ / "b"));
  ASSERT_TRUE(RemoveFile(fs, dir_ / "gone"));
  ASSERT_TRUE(ReplaceFile(fs, dir_ / "settings", "S"));
  EXPECT_EQ(fs.PowerCut(), std::vector<std::string>());
  EXPECT_EQ(ReadFile(dir_ / "b"), "A");
  EXPECT_FALSE(Exists(dir_ / "a"));
  EXPECT_FALSE(Exists(dir_ / "gone"));
  EXPECT_EQ(ReadFile(dir_ / "settings"), "S");
}

TEST_F(FilesTest, AFailedFolderSyncUndoesOrReportsTheChange) {
  FaultInjectingFileSystem fs;
  ASSERT_TRUE(CreateExclusive(fs, dir_ / "a", "A"));
  fs.FailNth(FaultInjectingFileSystem::Operation::kSync, dir_.filename().string(), 1, true);
  EXPECT_FALSE(CreateExclusive(fs, dir_ / "new", "N"));
  EXPECT_FALSE(Exists(dir_ / "new"));
  EXPECT_FALSE(RenameNoReplace(fs, dir_ / "a", dir_ / "b"));
  EXPECT_TRUE(Exists(dir_ / "a"));
  EXPECT_FALSE(Exists(dir_ / "b"));
  EXPECT_FALSE(RemoveFile(fs, dir_ / "a"));
}

TEST_F(FilesTest, CreateExclusiveRemovesAPartialFile) {
  FaultInjectingFileSystem fs;
  fs.FailNth(FaultInjectingFileSystem::Operation::kWrite, "/x", 1);
  EXPECT_FALSE(CreateExclusive(fs, dir_ / "x", "data"));
  EXPECT_FALSE(Exists(dir_ / "x"));
}

TEST_F(FilesTest, TemporaryFilesAreFoundAndRemoved) {
  const std::string temp = TemporaryName("Red.tolva");
  EXPECT_TRUE(temp.starts_with(".Red.tolva.")) << temp;
  EXPECT_NE(temp, TemporaryName("Red.tolva"));
  for (const std::string& name :
       {temp, temp + "-journal", std::string(".upload-1f.part"), std::string("Keep.tolva"),
        std::string("keep.part"), std::string(".keep.part.tolva")}) {
    ASSERT_TRUE(CreateExclusive(dir_ / name, "x")) << name;
  }
  ASSERT_TRUE(CreateFolder(dir_ / ".folder.part"));
  EXPECT_EQ(RemoveTemporaryFiles(FileSystem::Default(), dir_), 3);
  std::vector<std::string> left = ListFolder(dir_);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".folder.part", ".keep.part.tolva", "Keep.tolva",
                                            "keep.part"}));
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
