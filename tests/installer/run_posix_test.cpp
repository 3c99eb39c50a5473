// A run under the limits only POSIX can set: nobody reading the output, and less address space
// than the payload.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/harness/files.h"
#include "tests/harness/process.h"
#include "tests/installer/game_folder.h"
#include "tests/installer/records.h"

namespace installer::harness {
namespace {

namespace fs = std::filesystem;

// Nobody may be reading: a closed standard output, or a reader that went away, must not stop or
// spoil the install.
TEST_F(GameFolder, InstallsWithNoOneReadingItsOutput) {
  for (Output output : {Output::Closed, Output::BrokenPipe}) {
    fs::remove_all(game);
    SetUp();
    Outcome run = runIn(game, WALK_INSTALLER, Launch{.output = output});
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(installedOver(WALK_PATCH), diskOf(game));
  }
}

// The contents are never mapped: an address space smaller than the 64 MB payload is enough.
TEST_F(GameFolder, InstallsInLessAddressSpaceThanItsPayload) {
  Outcome run = runIn(game, BIG_INSTALLER, Launch{.addressSpaceLimit = 32 << 20});
  EXPECT_EQ(kSuccess, masked(run.output));
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ(installedOver(BIG_PATCH), diskOf(game));
}

}  // namespace
}  // namespace installer::harness
