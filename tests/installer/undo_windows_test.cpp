// Undo where only Windows differs: a file that another program holds open without sharing its
// deletion cannot be removed.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness/files.h"
#include "tests/harness/process.h"
#include "tests/installer/game_folder.h"
#include "tests/installer/records.h"

namespace installer::harness {
namespace {

namespace fs = std::filesystem;

// A new version under another file name takes over the earlier version's restore file and
// removes it; one that a program holds open stays, and the player is told to delete it.
TEST_F(GameWithOriginals, SaysSoWhereTheEarlierVersionsRestoreFileCannotBeRemoved) {
  const std::vector<std::string> choices = {"--name", "My patch", "--undo", "--game",
                                            utf8(fs::path(EDITION_GAME))};
  const fs::path first = packedNow(UNDO_PATCH, temp.path() / "MyPatch-1.1.exe", choices);
  const fs::path second = packedNow(UNDO_V2_PATCH, temp.path() / "MyPatch-1.2.exe", choices);
  ASSERT_EQ(0, runIn(game, first).exitCode);
  const fs::path earlier = game / "Restore MyPatch-1.1.exe";
  HANDLE held = CreateFileW(earlier.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  Outcome run = runIn(game, second);
  CloseHandle(held);
  EXPECT_EQ(info("pathch installation completed successfully!") +
                info("To undo the patch, run \"Restore MyPatch-1.2.exe\" in the game folder: it "
                     "puts back the game's files from before the patch.") +
                info("It replaces the earlier version's \"Restore MyPatch-1.1.exe\", and also "
                     "puts back what that version changed.") +
                info("\"Restore MyPatch-1.1.exe\" could not be removed: delete it, as \"Restore "
                     "MyPatch-1.2.exe\" puts back all it would.") +
                kPrompt,
            masked(run.output));
  EXPECT_EQ(0, run.exitCode);
  EXPECT_TRUE(fs::exists(earlier));
}

}  // namespace
}  // namespace installer::harness
