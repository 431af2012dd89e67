/*
 * Checks the wrapper through its public calls alone: faults that pick their operation by path
 * suffix and count from when they are set, faults that hold for every later call until
 * ClearFaults, a power cut that undoes unsynced writes, creations, removals and renames and names
 * them oldest first, handles that die at a cut, and faults that stay with the wrapper that set
 * them. Each test works in a fresh temporary folder, and the fixture's Open joins a name onto it.
 */
#include "platform/files/fault_injecting_file_system.h"

#include <gtest/gtest.h>

#include "platform/files/files.h"
#include "platform/files/temp_folder.h"

namespace tolvane::files {
namespace {

using Op = FaultInjectingFileSystem::Operation;

class FaultInjectingFileSystemTest : public ::testing::Test {
 protected:
  std::unique_ptr<File> Open(const std::string& name, OpenMode mode = OpenMode::kReadWrite) {
    return fs_.Open(temp_ / name, mode);
  }

  TempFolder temp_{"faulty_fs_test"};
  FaultInjectingFileSystem fs_;
};

TEST_F(FaultInjectingFileSystemTest, FailsTheNthOperationOfTheChosenFileOnly) {
  auto a = Open("a", OpenMode::kCreateNew);
  auto b = Open("b", OpenMode::kCreateNew);
  // Counting starts now, so b's first write passes and its second fails; "/b" does not match a's
  // path.
  fs_.FailNth(Op::kWrite, "/b", 2);
  // With and_later every sync of a from the first on fails, until ClearFaults.
  fs_.FailNth(Op::kSync, "/a", 1, /*and_later=*/true, ENOSPC);
  EXPECT_TRUE(b->WriteAt(0, "1"));
  EXPECT_TRUE(a->WriteAt(0, "1"));
  EXPECT_FALSE(b->WriteAt(1, "2"));
  // Without and_later only the second write failed, so the third write, at the same offset, goes
  // through.
  EXPECT_TRUE(b->WriteAt(1, "3"));
  EXPECT_TRUE(b->Sync());
  EXPECT_FALSE(a->Sync());
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_FALSE(a->Sync());
  EXPECT_EQ(fs_.FailedOperations(),
            (std::vector<std::string>{"write of b", "sync of a", "sync of a"}));
  // The failed write put nothing on disk: "1" at 0, then "3" at 1 gives "13".
  EXPECT_EQ(ReadFile(temp_ / "b"), "13");
  fs_.ClearFaults();
  EXPECT_TRUE(a->Sync());
}

TEST_F(FaultInjectingFileSystemTest, APowerCutUndoesExactlyWhatWasNotSynced) {
  // Made with the machine's file system before fs_ touches the folder, so the wrapper takes these
  // as durable.
  ASSERT_TRUE(CreateExclusive(temp_ / "kept", "old"));
  ASSERT_TRUE(CreateExclusive(temp_ / "removed", "R"));
  ASSERT_TRUE(CreateExclusive(temp_ / "renamed", "N"));
  ASSERT_TRUE(CreateExclusive(temp_ / "synced", ""));
  {
    auto kept = Open("kept");
    ASSERT_TRUE(kept->WriteAt(0, "new!"));
    auto synced = Open("synced");
    ASSERT_TRUE(synced->WriteAt(0, "durable") && synced->Sync());
    auto created = Open("created", OpenMode::kCreateNew);
    // The file's bytes are synced but its folder is not, so the cut undoes its creation.
    ASSERT_TRUE(created->WriteAt(0, "C") && created->Sync());
  }
  ASSERT_TRUE(fs_.Remove(temp_ / "removed"));
  // Neither the removal nor the rename syncs the folder, so the cut undoes both.
  ASSERT_TRUE(fs_.Rename(temp_ / "renamed", temp_ / "moved", RenameMode::kNoReplace));

  EXPECT_EQ(fs_.PowerCut(),
            (std::vector<std::string>{"write of 4 bytes at 0 to kept", "creation of created",
                                      "removal of removed", "rename of renamed to moved"}));
  EXPECT_EQ(ReadFile(temp_ / "kept"), "old");
  EXPECT_EQ(ReadFile(temp_ / "synced"), "durable");
  EXPECT_FALSE(Exists(temp_ / "created"));
  EXPECT_EQ(ReadFile(temp_ / "removed"), "R");
  EXPECT_EQ(ReadFile(temp_ / "renamed"), "N");
  EXPECT_FALSE(Exists(temp_ / "moved"));
}

TEST_F(FaultInjectingFileSystemTest, FilesOpenAtACutAreDead) {
  auto file = Open("f", OpenMode::kCreateNew);
  ASSERT_TRUE(file->WriteAt(0, "x"));
  fs_.PowerCut();
  EXPECT_FALSE(file->WriteAt(0, "y"));
  EXPECT_FALSE(file->Sync());
  EXPECT_FALSE(Exists(temp_ / "f"));
  // The wrapper goes on after the cut, as a machine that started again.
  ASSERT_TRUE(CreateExclusive(fs_, temp_ / "f", "z"));
  EXPECT_EQ(fs_.PowerCut(), std::vector<std::string>());
  EXPECT_EQ(ReadFile(temp_ / "f"), "z");
}

TEST_F(FaultInjectingFileSystemTest, TwoWrappersKeepTheirFaultsApart) {
  FaultInjectingFileSystem other;
  other.FailNth(Op::kRename, "", 1, true);
  ASSERT_TRUE(CreateExclusive(fs_, temp_ / "a", "A"));
  // `other` fails every rename on any path, so `a` stays where it is and fs_ can still rename it.
  EXPECT_FALSE(RenameNoReplace(other, temp_ / "a", temp_ / "b"));
  EXPECT_TRUE(RenameNoReplace(fs_, temp_ / "a", temp_ / "b"));
  EXPECT_TRUE(fs_.FailedOperations().empty());
}

}  // namespace
}  // namespace tolvane::files
