#include <gtest/gtest.h>

#include "common/platform/platform.h"
#include "tests/harness/files.h"

namespace installer::platform {
namespace {

using harness::TempFolder;
using harness::utf8;

// What is at each path of a small tree, through links; a path that goes on through a file leads
// to nothing, as a missing one does.
TEST(PathStatus, TellsWhatIsThereOrWhyNothingIs) {
  const TempFolder root;
  harness::makeTree(root.path(), {{"folder/", ""}, {"file", "x"}});
  struct Case {
    std::string path;
    EntryKind kind;
    bool reason;
  } cases[] = {
      {"file", EntryKind::File, false},           {"folder", EntryKind::Folder, false},
      {"folder/", EntryKind::Folder, false},      {"missing", EntryKind::Missing, true},
      {"missing/file", EntryKind::Missing, true}, {"file/more", EntryKind::Missing, true},
  };
  for (const Case& c : cases) {
    const PathStatus status = pathStatus(utf8(root.path() / harness::pathOf(c.path)));
    EXPECT_EQ(c.kind, status.kind) << c.path;
    EXPECT_EQ(c.reason, !status.reason.empty()) << c.path << ": " << status.reason;
  }
}

// The room on a folder's disk, in the file system's own blocks; nothing for a folder that is not
// there.
TEST(DiskSpace, TellsTheFreeRoomAndTheBlockSize) {
  const TempFolder root;
  const std::optional<DiskSpace> space = diskSpace(utf8(root.path()));
  ASSERT_TRUE(space);
  EXPECT_GT(space->free, 0u);
  EXPECT_GE(space->blockSize, 512u);
  EXPECT_LE(space->blockSize, 1u << 20);
  EXPECT_EQ(0u, space->blockSize & (space->blockSize - 1)) << space->blockSize;
  EXPECT_FALSE(diskSpace(utf8(root.path() / "missing")));
}

}  // namespace
}  // namespace installer::platform
