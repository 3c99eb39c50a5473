// Undo: the restore installer an install writes beside the game and what it puts back; and the
// edition check of an installer packed with the team's copy of the game.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/harness/files.h"
#include "tests/harness/process.h"
#include "tests/installer/game_folder.h"
#include "tests/installer/records.h"

namespace installer::harness {
namespace {

namespace fs = std::filesystem;

// Installed, then restored by the file the install wrote: every original back byte for byte,
// every added file and folder gone, the restore installer left for another time.
TEST_F(GameWithOriginals, PutsEveryOriginalBackWithTheRestoreFileItWrote) {
  struct Case {
    fs::path installer, patch;
  } cases[] = {{UNDO_INSTALLER, UNDO_PATCH}, {SAMPLE_UNDO_INSTALLER, SAMPLE_PATCH}};
  for (const Case& c : cases) {
    fs::remove_all(game);
    SetUp();
    const std::string restore = restoreName(c.installer);
    Outcome run = runIn(game, c.installer);
    EXPECT_EQ(installedWithRestore(c.installer), masked(run.output)) << c.installer;
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(patchedWith(c.patch), withoutRestore(diskOf(game), restore)) << c.installer;
    Outcome restored = runIn(game, game / pathOf(restore));
    EXPECT_EQ(kRestored, masked(restored.output)) << c.installer;
    EXPECT_EQ(0, restored.exitCode);
    EXPECT_EQ(summed(before), withoutRestore(diskOf(game), restore)) << c.installer;
  }
}

TEST_F(GameWithOriginals, KeepsAnAddedFileThePlayerChangedAndNamesIt) {
  const std::string restore = restoreName(UNDO_INSTALLER);
  ASSERT_EQ(0, runIn(game, UNDO_INSTALLER).exitCode);
  writeText(game / pathOf("追加.txt"), "the player's own note\n");
  Outcome restored = runIn(game, game / pathOf(restore));
  EXPECT_EQ(info("Kept 追加.txt: it was changed after the patch was installed.") + kRestored,
            masked(restored.output));
  EXPECT_EQ(0, restored.exitCode);
  Disk expected = before;
  expected["追加.txt"] = "the player's own note\n";
  EXPECT_EQ(expected, withoutRestore(diskOf(game), restore));
}

// Run again over the patched game, the installer must not replace the originals it saved with
// the patched files.
TEST_F(GameWithOriginals, KeepsTheFirstRestoreFileOnASecondRun) {
  const std::string restore = restoreName(UNDO_INSTALLER);
  ASSERT_EQ(0, runIn(game, UNDO_INSTALLER).exitCode);
  const std::string first = contentsOf(game / pathOf(restore));
  Outcome again = runIn(game, UNDO_INSTALLER);
  EXPECT_EQ(info("pathch installation completed successfully!") +
                info("Kept \"" + restore +
                     "\" from the first install: it puts back the game's files from before the "
                     "patch.") +
                kPrompt,
            masked(again.output));
  EXPECT_EQ(0, again.exitCode);
  EXPECT_TRUE(first == contentsOf(game / pathOf(restore)));
  ASSERT_EQ(0, runIn(game, game / pathOf(restore)).exitCode);
  EXPECT_EQ(before, withoutRestore(diskOf(game), restore));
}

// A restore file of another patch by the same name (an earlier version's, say) holds the game's
// files from before that one: it is kept, and this patch's goes beside it.
TEST_F(GameWithOriginals, KeepsAnotherPatchsRestoreFileOfTheSameName) {
  const std::string earlier = restoreName(UNDO_INSTALLER);
  const std::string second =
      "Restore " + utf8(fs::path(UNDO_INSTALLER).stem()) + " (2)" + kExecutableSuffix;
  writeText(game / pathOf(earlier), "an earlier version's restore file");
  before = diskOf(game);
  Outcome run = runIn(game, UNDO_INSTALLER);
  EXPECT_EQ(info("pathch installation completed successfully!") +
                info("To undo the patch, run \"" + second +
                     "\" in the game folder: it puts back the game's files from before the "
                     "patch.") +
                kPrompt,
            masked(run.output));
  EXPECT_EQ("an earlier version's restore file", contentsOf(game / pathOf(earlier)));
  ASSERT_EQ(0, runIn(game, game / pathOf(second)).exitCode);
  EXPECT_EQ(summed(before), withoutRestore(diskOf(game), second));
}

// Packed with the team's copy of the game: a game that differs from it in any file the patch
// replaces is refused before anything is written; one that an earlier run patched is not.
TEST_F(GameWithOriginals, RefusesAnotherEditionOfTheGame) {
  const std::string data = "www" + kSeparator + "data" + kSeparator;
  const std::string otherEdition = "This patch is for another edition of the game: ";
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string said;
  } cases[] = {
      {"the same edition", [] {}, kSuccess},
      {"one changed byte",
       [&] { writeText(game / "www" / "data" / "System.json", "original systen\n"); },
       error(otherEdition + data + "System.json differs from the edition it was made for.") +
           kPrompt},
      {"one missing file", [&] { fs::remove(game / "www" / "data" / "Map001.json"); },
       error(otherEdition + data + "Map001.json is missing.") + kPrompt},
      {"a file the edition does not have", [&] { writeText(game / pathOf("追加.txt"), "x"); },
       error(otherEdition + "追加.txt is not in the edition it was made for.") + kPrompt},
      {"the patch installed already", [&] { runIn(game, EDITION_INSTALLER); }, kSuccess},
  };
  for (const Case& c : cases) {
    fs::remove_all(game);
    SetUp();
    c.change();
    const Disk untouched = diskOf(game);
    Outcome run = runIn(game, EDITION_INSTALLER);
    EXPECT_EQ(c.said, masked(run.output)) << c.what;
    if (c.said == kSuccess) {
      EXPECT_EQ(0, run.exitCode) << c.what;
      EXPECT_EQ(patchedWith(UNDO_PATCH), summed(diskOf(game))) << c.what;
    } else {
      EXPECT_EQ(1, run.exitCode) << c.what;
      EXPECT_EQ(untouched, diskOf(game)) << c.what;
    }
  }
}

}  // namespace
}  // namespace installer::harness
