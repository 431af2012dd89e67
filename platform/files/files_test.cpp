/*
 * Tests the file helpers against a real folder and, through FaultInjectingFileSystem, against
 * failed writes, syncs, renames and power cuts. Each test gets its own fresh TempFolder, removed
 * when the test ends. The tests check exclusive creation, no-replace renames, replacing a file
 * through a ".part" temporary, durability of what a call reports as done, cleanup of temporary
 * names, owner-only permissions and locks.
 */
#include "platform/files/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
  // A reference into temp_, valid because temp_ is declared first and so is built before dir_ is
  // bound.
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
  // The same replace is failed at each step in turn; each pass uses a fresh fault-injecting file
  // system so only that one fault is armed.
  for (Op op : {Op::kWrite, Op::kSync, Op::kRename}) {
    FaultInjectingFileSystem fs;
    fs.FailNth(op, ".part", 1);
    EXPECT_FALSE(ReplaceFile(fs, p, "new")) << static_cast<int>(op);
    // Exactly one injected failure must have happened, so the call stopped at the failed step.
    EXPECT_EQ(fs.FailedOperations().size(), 1u);
    EXPECT_EQ(ReadFile(p), "old");
    // Only "settings" may remain: the ".part" temporary has to be gone after every kind of
    // failure.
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
  // An empty list from PowerCut is the expectation that no change reported as done is undone.
  EXPECT_EQ(fs.PowerCut(), std::vector<std::string>());
  EXPECT_EQ(ReadFile(dir_ / "b"), "A");
  EXPECT_FALSE(Exists(dir_ / "a"));
  EXPECT_FALSE(Exists(dir_ / "gone"));
  EXPECT_EQ(ReadFile(dir_ / "settings"), "S");
}

TEST_F(FilesTest, AFailedFolderSyncUndoesOrReportsTheChange) {
  FaultInjectingFileSystem fs;
  ASSERT_TRUE(CreateExclusive(fs, dir_ / "a", "A"));
  // The fault is matched by the watched folder's own name, so it hits the folder's sync, not a
  // file's.
  fs.FailNth(FaultInjectingFileSystem::Operation::kSync, dir_.filename().string(), 1, true);
  EXPECT_FALSE(CreateExclusive(fs, dir_ / "new", "N"));
  // A failed folder sync must not leave the new name behind, even though the file was written.
  EXPECT_FALSE(Exists(dir_ / "new"));
  EXPECT_FALSE(RenameNoReplace(fs, dir_ / "a", dir_ / "b"));
  EXPECT_TRUE(Exists(dir_ / "a"));
  EXPECT_FALSE(Exists(dir_ / "b"));
  // Only the return is checked: the removal must be reported as failed.
  EXPECT_FALSE(RemoveFile(fs, dir_ / "a"));
}

TEST_F(FilesTest, CreateExclusiveRemovesAPartialFile) {
  FaultInjectingFileSystem fs;
  // The first write to the new file fails after it has been created.
  fs.FailNth(FaultInjectingFileSystem::Operation::kWrite, "/x", 1);
  EXPECT_FALSE(CreateExclusive(fs, dir_ / "x", "data"));
  EXPECT_FALSE(Exists(dir_ / "x"));
}

TEST_F(FilesTest, TemporaryFilesAreFoundAndRemoved) {
  // Two calls with the same name must give different names, so temporaries of one file never
  // collide.
  const std::string temp = TemporaryName("Red.tolva");
  EXPECT_TRUE(temp.starts_with(".Red.tolva.")) << temp;
  EXPECT_NE(temp, TemporaryName("Red.tolva"));
  for (const std::string& name :
       {temp, temp + "-journal", std::string(".upload-1f.part"), std::string("Keep.tolva"),
        std::string("keep.part"), std::string(".keep.part.tolva")}) {
    // Six files: the temporary name, one with a "-journal" suffix and a dot-led ".part" name are
    // expected to go; names without a leading dot, or with ".part" not at the end, are expected to
    // stay.
    ASSERT_TRUE(CreateExclusive(dir_ / name, "x")) << name;
  }
  // A folder ending in ".part" is expected to stay: only the three files are counted as removed.
  ASSERT_TRUE(CreateFolder(dir_ / ".folder.part"));
  EXPECT_EQ(RemoveTemporaryFiles(FileSystem::Default(), dir_), 3);
  std::vector<std::string> left = ListFolder(dir_);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".folder.part", ".keep.part.tolva", "Keep.tolva",
                                            "keep.part"}));
}

// The variable is process-wide; EXPECT (not ASSERT) is used so the unsetenv below always runs.
TEST_F(FilesTest, SharedDataFolderFollowsTheEnvironment) {
  ::setenv("TOLVANE_SHARED_DATA", (dir_ / "shared").c_str(), 1);
  // The folder named by the variable must exist after the call, not only be returned.
  EXPECT_EQ(SharedDataFolder(), dir_ / "shared");
  EXPECT_TRUE(IsFolder(dir_ / "shared"));
  ::unsetenv("TOLVANE_SHARED_DATA");
}

TEST_F(FilesTest, AppendFileAppends) {
  Path p = dir_ / "log.txt";
  {
    // The first handle is closed at the end of this block, so the second open must append after
    // "a\r\n" rather than truncate.
    auto f = AppendFile::Open(p);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->Write("a\r\n"));
  }
  auto f = AppendFile::Open(p);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->Write("b\r\n"));
  // The "\r\n" endings come back unchanged, so nothing is translated on write.
  EXPECT_EQ(ReadFile(p), "a\r\nb\r\n");
  // Opening under a missing folder fails: parent folders are not made.
  EXPECT_FALSE(AppendFile::Open(dir_ / "missing" / "log.txt"));
}

// lstat reports a symlink's own mode, not its target's; 07777 keeps the set-ID and sticky bits
// along with the permissions. If lstat fails, st stays zeroed and 0 is returned.
mode_t ModeOf(const Path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Under the usual umask every way of making a file or folder gives an owner-only one.
TEST_F(FilesTest, WhatIsCreatedIsOwnerOnly) {
  // Under umask 022 a plain create would give 0644 or 0755; expecting 0600 and 0700 shows each
  // call narrows the mode itself.
  const mode_t old_umask = ::umask(022);
  ASSERT_TRUE(CreateFolder(dir_ / "folder"));
  ASSERT_TRUE(CreateExclusive(dir_ / "new", "x"));
  ASSERT_TRUE(FileSystem::Default().Open(dir_ / "opened", OpenMode::kCreateOrOpen));
  ASSERT_TRUE(ReplaceFile(dir_ / "replaced", "x"));
  ASSERT_TRUE(AppendFile::Open(dir_ / "appended"));
  ASSERT_TRUE(ExclusiveLock::TryLock(dir_ / "lock"));
  ::umask(old_umask);
  EXPECT_EQ(ModeOf(dir_ / "folder"), 0700u);
  for (const char* name : {"new", "opened", "replaced", "appended", "lock"})
    EXPECT_EQ(ModeOf(dir_ / name), 0600u) << name;
}

TEST_F(FilesTest, MakeOwnerOnlyTightensTheTreeButNotWhatLinksPointTo) {
  ASSERT_TRUE(CreateFolder(dir_ / "tree"));
  ASSERT_TRUE(CreateFolder(dir_ / "tree" / "sub"));
  ASSERT_TRUE(CreateExclusive(dir_ / "tree" / "sub" / "file", "x"));
  ASSERT_TRUE(CreateExclusive(dir_ / "outside", "x"));
  ASSERT_EQ(::symlink((dir_ / "outside").c_str(), (dir_ / "tree" / "link").c_str()), 0);
  ::chmod((dir_ / "tree").c_str(), 0755);
  ::chmod((dir_ / "tree" / "sub").c_str(), 02775);  // set-group-ID is an owner's choice: kept
  ::chmod((dir_ / "tree" / "sub" / "file").c_str(), 0640);
  ::chmod((dir_ / "outside").c_str(), 0644);

  // Three entries change (tree, sub, file); the link is not followed, so "outside" keeps 0644. For
  // sub, 02775 becomes 02700: the set-group-ID bit survives.
  EXPECT_EQ(MakeOwnerOnly(dir_ / "tree"), 3);
  EXPECT_EQ(ModeOf(dir_ / "tree"), 0700u);
  EXPECT_EQ(ModeOf(dir_ / "tree" / "sub"), 02700u);
  EXPECT_EQ(ModeOf(dir_ / "tree" / "sub" / "file"), 0600u);
  EXPECT_EQ(ModeOf(dir_ / "outside"), 0644u);
  // Nothing is left to change, so a second pass counts 0.
  EXPECT_EQ(MakeOwnerOnly(dir_ / "tree"), 0);
}

TEST_F(FilesTest, ExclusiveLockIsHeldWhileItLives) {
  auto first = ExclusiveLock::TryLock(dir_ / "lock");
  ASSERT_TRUE(first);
  // errno is cleared first so the check sees only what TryLock set.
  errno = 0;
  EXPECT_FALSE(ExclusiveLock::TryLock(dir_ / "lock"));
  // The second attempt fails while the first lock object still lives, even within the same
  // process.
  EXPECT_EQ(errno, EWOULDBLOCK);
  errno = 0;
  EXPECT_FALSE(ExclusiveLock::TryLock(dir_ / "missing" / "lock"));
  EXPECT_EQ(errno, ENOENT);
  first.reset();
  // Once the first holder is destroyed the lock can be taken again.
  EXPECT_TRUE(ExclusiveLock::TryLock(dir_ / "lock"));
}

}  // namespace
}  // namespace tolvane::files
