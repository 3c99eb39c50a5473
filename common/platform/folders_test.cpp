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

}  // namespace
}  // namespace installer::platform
