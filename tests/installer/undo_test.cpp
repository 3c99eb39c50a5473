// Undo: the restore installer an install writes beside the game and what it puts back; the
// edition check of an installer packed with the team's copy of the game; and a new version of a
// patch installed over the last.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/harness/files.h"
#include "tests/harness/process.h"
#include "tests/installer/game_folder.h"
#include "tests/installer/records.h"

namespace installer::harness {
namespace {

namespace fs = std::filesystem;

// A path below the game folder as the installer shows it.
std::string gamePath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = kSeparator[0];
  }
  return path;
}

const std::string kOtherEdition = "This patch is for another edition of the game: ";
const std::string kDiffers = " differs from the edition it was made for.";
const std::string kPutTheGamesFilesBackFirst =
    " If another version of this patch or another patch is installed, put the game's own files "
    "back first (with that patch's restore file, or by having the game's store check its files), "
    "then run this installer again.";
const std::string kChanged = ": it was changed after the patch was installed.";
const std::string kNotWhole =
    info("Restore completed, but for the files named above, which it left as they are.") + kPrompt;

std::string howToUndo(const std::string& restore) {
  return info("To undo the patch, run \"" + restore +
              "\" in the game folder: it puts back the game's files from before the patch.");
}

std::string replaces(const std::string& earlier) {
  return info("It replaces the earlier version's \"" + earlier +
              "\", and also puts back what that version changed.");
}

// The disk as `disk`, with `changes` laid over it: a path to its new contents, or to nothing for
// a path that is gone.
Disk with(Disk disk, const std::vector<std::pair<std::string, const char*>>& changes) {
  for (const auto& [path, contents] : changes) {
    if (contents) {
      disk[path] = contents;
    } else {
      disk.erase(path);
    }
  }
  return disk;
}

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

// A game file as long as the patch's is looked at before it is kept, and read again to be kept.
TEST_F(GameWithOriginals, PutsBackAnOriginalAsLongAsThePatchsFile) {
  writeText(game / "www" / "data" / "System.json", "patched systen\n");
  before = diskOf(game);
  const std::string restore = restoreName(UNDO_INSTALLER);
  ASSERT_EQ(0, runIn(game, UNDO_INSTALLER).exitCode);
  Outcome restored = runIn(game, game / pathOf(restore));
  EXPECT_EQ(kRestored, masked(restored.output));
  EXPECT_EQ(before, withoutRestore(diskOf(game), restore));
}

TEST_F(GameWithOriginals, KeepsAnAddedFileThePlayerChangedAndNamesIt) {
  const std::string restore = restoreName(UNDO_INSTALLER);
  ASSERT_EQ(0, runIn(game, UNDO_INSTALLER).exitCode);
  writeText(game / pathOf("追加.txt"), "the player's own note\n");
  Outcome restored = runIn(game, game / pathOf(restore));
  EXPECT_EQ(info("Kept 追加.txt" + kChanged) + kNotWhole, masked(restored.output));
  EXPECT_EQ(1, restored.exitCode);
  Disk expected = before;
  expected["追加.txt"] = "the player's own note\n";
  EXPECT_EQ(expected, withoutRestore(diskOf(game), restore));
}

// The restore puts back only what still holds the patch's bytes: a file that the game's update
// or the player changed or removed since is left as it is and named, and the restore is not
// whole. One that holds its original already needs nothing.
TEST_F(GameWithOriginals, PutsBackOnlyWhatStillHoldsThePatchsBytes) {
  const std::string map = "www/data/Map001.json", system = "www/data/System.json";
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string said;
    std::vector<std::pair<std::string, const char*>> left;
  } cases[] = {
      {"a file the game's update changed",
       [&] { writeText(game / pathOf(map), "the update's map\n"); },
       info("Kept " + gamePath(map) + kChanged) + kNotWhole,
       {{map, "the update's map\n"}}},
      {"a file the player removed",
       [&] { fs::remove(game / pathOf(system)); },
       info("Did not put back " + gamePath(system) +
            ": it was removed after the patch was installed.") +
           kNotWhole,
       {{system, nullptr}}},
      {"both, and an added file the player changed",
       [&] {
         writeText(game / pathOf(map), "the update's map\n");
         fs::remove(game / pathOf(system));
         writeText(game / pathOf("追加.txt"), "the player's own note\n");
       },
       info("Kept " + gamePath(map) + kChanged) +
           info("Did not put back " + gamePath(system) +
                ": it was removed after the patch was installed.") +
           info("Kept 追加.txt" + kChanged) + kNotWhole,
       {{map, "the update's map\n"}, {system, nullptr}, {"追加.txt", "the player's own note\n"}}},
      {"a file the player put back himself",
       [&] { writeText(game / pathOf(map), "original map\n"); },
       kRestored,
       {}},
  };
  const std::string restore = restoreName(UNDO_INSTALLER);
  for (const Case& c : cases) {
    fs::remove_all(game);
    SetUp();
    ASSERT_EQ(0, runIn(game, UNDO_INSTALLER).exitCode) << c.what;
    c.change();
    Outcome restored = runIn(game, game / pathOf(restore));
    EXPECT_EQ(c.said, masked(restored.output)) << c.what;
    EXPECT_EQ(c.left.empty() ? 0 : 1, restored.exitCode) << c.what;
    EXPECT_EQ(with(before, c.left), withoutRestore(diskOf(game), restore)) << c.what;
  }
}

// Copied into another game's folder, the restore file finds none of its patch's bytes there, and
// replaces nothing.
TEST_F(GameWithOriginals, LeavesAnotherGamesFilesAsTheyAre) {
  const std::string restore = restoreName(UNDO_INSTALLER);
  ASSERT_EQ(0, runIn(game, UNDO_INSTALLER).exitCode);
  const fs::path other = temp.path() / "other game";
  makeTree(other, {{"Game.exe", ""},
                   {"www/data/Map001.json", "the other game's map\n"},
                   {"www/data/System.json", "the other game's system\n"}});
  const Disk untouched = diskOf(other);
  fs::copy_file(game / pathOf(restore), other / pathOf(restore));
  Outcome restored = runIn(other, other / pathOf(restore));
  EXPECT_EQ(info("Kept " + gamePath("www/data/Map001.json") + kChanged) +
                info("Kept " + gamePath("www/data/System.json") + kChanged) + kNotWhole,
            masked(restored.output));
  EXPECT_EQ(1, restored.exitCode);
  EXPECT_EQ(summed(untouched), withoutRestore(diskOf(other), restore));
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

// Over a game that holds the patch already, with no restore file of the first install here, the
// patch's own bytes are never taken for the originals: the new restore file keeps those files,
// says so, and so does the installer. A file that the team's copy of the game does not have is
// one the patch added, and is removed.
TEST_F(GameWithOriginals, KeepsWhatHeldThePatchAlreadyWhenNoRestoreFileIsHere) {
  const std::string map = gamePath("www/data/Map001.json"),
                    system = gamePath("www/data/System.json");
  const std::string picture = gamePath("www/新しいフォルダ/下の階/追加の絵.png");
  const std::string heldAlready =
      ": it held the patch's bytes already when the patch was installed.";
  struct Case {
    fs::path installer;
    std::string lost, restored;
    Disk left;
  } cases[] = {
      {UNDO_INSTALLER,
       map + " and 3 more files: the game held the patch's bytes there already, so their "
             "originals are not here to keep.",
       info("Kept " + map + heldAlready) + info("Kept " + system + heldAlready) +
           info("Kept " + picture + heldAlready) + info("Kept 追加.txt" + heldAlready) + kNotWhole,
       patchedWith(UNDO_PATCH)},
      {EDITION_UNDO_INSTALLER,
       map + " and 1 more file: the game held the patch's bytes there already, so their "
             "originals are not here to keep.",
       info("Kept " + map + heldAlready) + info("Kept " + system + heldAlready) + kNotWhole,
       summed(with(before, {{"www/data/Map001.json", "patched map\n"},
                            {"www/data/System.json", "patched system\n"},
                            {"www/新しいフォルダ", "/"},
                            {"www/新しいフォルダ/下の階", "/"}}))},
  };
  for (const Case& c : cases) {
    fs::remove_all(game);
    SetUp();
    const std::string restore = restoreName(c.installer);
    ASSERT_EQ(0, runIn(game, c.installer).exitCode) << c.installer;
    fs::remove(game / pathOf(restore));
    Outcome again = runIn(game, c.installer);
    EXPECT_EQ(info("pathch installation completed successfully!") +
                  info("To undo the patch, run \"" + restore +
                       "\" in the game folder: it puts back the game's files from before the "
                       "patch, but for " +
                       c.lost) +
                  kPrompt,
              masked(again.output))
        << c.installer;
    EXPECT_EQ(0, again.exitCode);
    Outcome restored = runIn(game, game / pathOf(restore));
    EXPECT_EQ(c.restored, masked(restored.output)) << c.installer;
    EXPECT_EQ(1, restored.exitCode);
    EXPECT_EQ(c.left, withoutRestore(diskOf(game), restore)) << c.installer;
  }
}

// One file that holds the patch already is named alone.
TEST_F(GameWithOriginals, NamesTheOneFileThatHeldThePatchAlready) {
  writeText(game / "www" / "data" / "Map001.json", "patched map\n");
  const std::string restore = restoreName(UNDO_INSTALLER);
  Outcome run = runIn(game, UNDO_INSTALLER);
  EXPECT_EQ(info("pathch installation completed successfully!") +
                info("To undo the patch, run \"" + restore +
                     "\" in the game folder: it puts back the game's files from before the "
                     "patch, but for " +
                     gamePath("www/data/Map001.json") +
                     ": the game held the patch's bytes there already, so its original is not "
                     "here to keep.") +
                kPrompt,
            masked(run.output));
  EXPECT_EQ(0, run.exitCode);
}

// A restore file of another patch by the same name (one the player renamed, or a file that is no
// restore installer at all) holds the game's files from before that one: it is kept, and this
// patch's goes beside it.
TEST_F(GameWithOriginals, KeepsAnotherPatchsRestoreFileOfTheSameName) {
  const std::string taken = restoreName(UNDO_INSTALLER);
  const std::string second =
      "Restore " + utf8(fs::path(UNDO_INSTALLER).stem()) + " (2)" + kExecutableSuffix;
  struct Case {
    const char* what;
    std::function<void()> lay;
  } cases[] = {
      {"a text file",
       [&] { writeText(game / pathOf(taken), "an earlier version's restore file"); }},
      {"another patch's restore installer",
       [&] {
         const fs::path other = packedNow(
             UNDO_V2_PATCH, temp.path() / "other" / ("Other" + kExecutableSuffix), {"--undo"});
         ASSERT_EQ(0, runIn(game, other).exitCode);
         fs::rename(game / pathOf(restoreName(other)), game / pathOf(taken));
       }},
  };
  for (const Case& c : cases) {
    fs::remove_all(game);
    SetUp();
    c.lay();
    before = diskOf(game);
    Outcome run = runIn(game, UNDO_INSTALLER);
    EXPECT_EQ(info("pathch installation completed successfully!") + howToUndo(second) + kPrompt,
              masked(run.output))
        << c.what;
    EXPECT_TRUE(before[taken] == contentsOf(game / pathOf(taken))) << c.what;
    ASSERT_EQ(0, runIn(game, game / pathOf(second)).exitCode) << c.what;
    EXPECT_EQ(summed(before), withoutRestore(diskOf(game), second)) << c.what;
  }
}

// Packed with the team's copy of the game: a game that differs from it in any file the patch
// replaces is refused before anything is written, with what to do first; one that an earlier run
// patched is not.
TEST_F(GameWithOriginals, RefusesAnotherEditionOfTheGame) {
  const std::string data = "www" + kSeparator + "data" + kSeparator;
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string said;
  } cases[] = {
      {"the same edition", [] {}, kSuccess},
      {"one changed byte",
       [&] { writeText(game / "www" / "data" / "System.json", "original systen\n"); },
       error(kOtherEdition + data + "System.json" + kDiffers + kPutTheGamesFilesBackFirst) +
           kPrompt},
      {"one missing file", [&] { fs::remove(game / "www" / "data" / "Map001.json"); },
       error(kOtherEdition + data + "Map001.json is missing.") + kPrompt},
      {"a file the edition does not have", [&] { writeText(game / pathOf("追加.txt"), "x"); },
       error(kOtherEdition + "追加.txt is not in the edition it was made for." +
             kPutTheGamesFilesBackFirst) +
           kPrompt},
      {"the patch installed already", [&] { runIn(game, EDITION_INSTALLER); }, kSuccess},
      {"the patch installed, its restore file here", [&] { runIn(game, UNDO_INSTALLER); },
       kSuccess},
      {"another version installed without a restore file",
       [&] {
         runIn(game,
               packedNow(UNDO_V2_PATCH, temp.path() / "v2" / ("MyPatch" + kExecutableSuffix), {}));
       },
       error(kOtherEdition + data + "Map001.json" + kDiffers + kPutTheGamesFilesBackFirst) +
           kPrompt},
      {"another patch installed, its restore file here",
       [&] {
         runIn(game, packedNow(UNDO_V2_PATCH, temp.path() / "other" / ("Other" + kExecutableSuffix),
                               {"--undo"}));
       },
       error(kOtherEdition + data + "Map001.json" + kDiffers + " Run \"Restore Other" +
             kExecutableSuffix +
             "\" first, which puts back that file from before another patch, then this "
             "installer again.") +
           kPrompt},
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
      Disk installed = diskOf(game);
      std::erase_if(installed,
                    [](const auto& entry) { return entry.first.starts_with("Restore "); });
      EXPECT_EQ(patchedWith(UNDO_PATCH), summed(installed)) << c.what;
    } else {
      EXPECT_EQ(1, run.exitCode) << c.what;
      EXPECT_EQ(untouched, diskOf(game)) << c.what;
    }
  }
}

// A new version packed with the team's copy of the game installs over the last: the files the
// last one changed are checked as its restore file would put them back. The new restore file
// takes over the earlier one's originals and what it removes, replaces it, and puts back in one
// run what both versions changed, the files only one of them has too; the earlier restore file
// is never taken for this version's own. The team may change the version and, with --name, the
// file's name.
TEST_F(GameWithOriginals, InstallsANewVersionOverTheLastWithOneRestoreFileForBoth) {
  const std::vector<std::string> choices = {"--undo", "--game", utf8(fs::path(EDITION_GAME))};
  struct Case {
    const char* what;
    std::string first, second;
    std::vector<std::string> firstOptions, secondOptions;
  } cases[] = {
      {"the same file name", "v1/MyPatch", "v2/MyPatch", {}, {}},
#ifdef _WIN32
      {"another file name and version, the same patch name",
       "MyPatch-1.1",
       "MyPatch-1.2",
       {"--name", "My patch", "--version", "1.1"},
       {"--name", "My patch", "--version", "1.2"}},
#endif
  };
  for (const Case& c : cases) {
    fs::remove_all(game);
    SetUp();
    auto pack = [&](const fs::path& patch, const std::string& name,
                    std::vector<std::string> options) {
      options.insert(options.end(), choices.begin(), choices.end());
      return packedNow(patch, temp.path() / pathOf(name + kExecutableSuffix), options);
    };
    const fs::path first = pack(UNDO_PATCH, c.first, c.firstOptions);
    const fs::path second = pack(UNDO_V2_PATCH, c.second, c.secondOptions);
    const std::string firstRestore = restoreName(first), restore = restoreName(second);
    ASSERT_EQ(0, runIn(game, first).exitCode) << c.what;
    Outcome run = runIn(game, second);
    EXPECT_EQ(info("pathch installation completed successfully!") + howToUndo(restore) +
                  replaces(firstRestore) + kPrompt,
              masked(run.output))
        << c.what;
    EXPECT_EQ(0, run.exitCode) << c.what;
    Disk both = installedOver(UNDO_PATCH);
    for (auto& [path, contents] : installedFrom(UNDO_V2_PATCH)) both[path] = contents;
    EXPECT_EQ(summed(both), withoutRestore(diskOf(game), restore)) << c.what;
    Outcome restored = runIn(game, game / pathOf(restore));
    EXPECT_EQ(kRestored, masked(restored.output)) << c.what;
    EXPECT_EQ(0, restored.exitCode) << c.what;
    EXPECT_EQ(summed(before), withoutRestore(diskOf(game), restore)) << c.what;
  }
}

// Renamed without a patch name of its own, a new version is another patch: it is refused where
// the earlier one changed a file, and told which restore file to run first; after that it
// installs.
TEST_F(GameWithOriginals, NamesTheRestoreFileToRunFirstForAVersionOfAnotherName) {
  const std::vector<std::string> choices = {"--undo", "--game", utf8(fs::path(EDITION_GAME))};
  const fs::path first =
      packedNow(UNDO_PATCH, temp.path() / ("MyPatch-1.1" + kExecutableSuffix), choices);
  const fs::path second =
      packedNow(UNDO_V2_PATCH, temp.path() / ("MyPatch-1.2" + kExecutableSuffix), choices);
  ASSERT_EQ(0, runIn(game, first).exitCode);
  const Disk patched = diskOf(game);
  Outcome refused = runIn(game, second);
  EXPECT_EQ(error(kOtherEdition + gamePath("www/data/Map001.json") + kDiffers + " Run \"" +
                  restoreName(first) +
                  "\" first, which puts back that file from before another patch, then this "
                  "installer again.") +
                kPrompt,
            masked(refused.output));
  EXPECT_EQ(1, refused.exitCode);
  EXPECT_EQ(patched, diskOf(game));
  ASSERT_EQ(0, runIn(game, game / pathOf(restoreName(first))).exitCode);
  Outcome installed = runIn(game, second);
  EXPECT_EQ(installedWithRestore(second), masked(installed.output));
}

// The earlier version's restore file holds the only copy of the game's originals: one that is
// damaged there stops the new version before anything is written.
TEST_F(GameWithOriginals, WritesNothingOverAnEarlierRestoreFileThatIsDamaged) {
  const std::vector<std::string> choices = {"--undo", "--game", utf8(fs::path(EDITION_GAME))};
  const fs::path first = packedNow(UNDO_PATCH, temp.path() / "v1" / "MyPatch", choices);
  const fs::path second = packedNow(UNDO_V2_PATCH, temp.path() / "v2" / "MyPatch", choices);
  const std::string restore = restoreName(first);
  ASSERT_EQ(0, runIn(game, first).exitCode);
  std::string bytes = contentsOf(game / pathOf(restore));
  const std::size_t original = bytes.rfind("original map\n");
  ASSERT_NE(std::string::npos, original);
  bytes[original] = 'O';
  writeText(game / pathOf(restore), bytes);
  const Disk patched = diskOf(game);
  Outcome run = runIn(game, second);
  const std::string said = shown(run.output);
  EXPECT_TRUE(
      said.starts_with(error("Failed to read restore file: read " + restore + ": the original of " +
                             gamePath("www/data/Map001.json") + " in it is damaged ")) &&
      said.ends_with(kPrompt))
      << said;
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(patched, diskOf(game));
}

}  // namespace
}  // namespace installer::harness
