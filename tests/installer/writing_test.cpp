// What an install writes and where: every file under its installed name, in the game folder and
// nowhere else, whatever the names and however long the paths.

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <string>

#include "common/platform/platform.h"
#include "common/run_files.h"
#include "tests/harness/files.h"
#include "tests/harness/process.h"
#include "tests/harness/system_texts.h"
#include "tests/installer/game_folder.h"
#include "tests/installer/records.h"

namespace installer::harness {
namespace {

namespace fs = std::filesystem;

TEST_F(GameFolder, InstallsEveryFileUnderItsInstalledName) {
  Outcome run = runIn(game, WALK_INSTALLER);
  EXPECT_EQ(kSuccess, masked(run.output));
  EXPECT_EQ(0, run.exitCode);
  Disk expected = installedOver(WALK_PATCH);
  EXPECT_EQ(expected, diskOf(game));
  // The names the walk must get right, spelled out.
  EXPECT_EQ("A space\n", expected["A b.txt"]);
  EXPECT_EQ("x in %41\n", expected["%41/x.txt"]);
  EXPECT_EQ("b in a\n", expected["a/b.txt"]);
  EXPECT_EQ("hundred\n", expected["100%.txt"]);
  EXPECT_EQ(0u, expected.count("nofiles"));
  EXPECT_EQ(0u, expected.count(".DS_Store"));
}

TEST_F(GameFolder, SecondRunRewritesEveryFile) {
  ASSERT_EQ(0, runIn(game, WALK_INSTALLER).exitCode);
  writeText(game / "dir" / "inner.txt", "changed by the player");
  writeText(game / "a.txt", "");
  Outcome again = runIn(game, WALK_INSTALLER);
  EXPECT_EQ(kSuccess, masked(again.output));
  EXPECT_EQ(0, again.exitCode);
  EXPECT_EQ(installedOver(WALK_PATCH), diskOf(game));
}

TEST_F(GameFolder, InstallsTheSamplePatch) {
  Outcome run = runIn(game, SAMPLE_INSTALLER);
  EXPECT_EQ(kSuccess, masked(run.output));
  EXPECT_EQ(0, run.exitCode);
  Disk disk = diskOf(game);
  EXPECT_EQ(installedOver(SAMPLE_PATCH), disk);
  size_t files = 0;
  for (const auto& [path, contents] : disk) files += contents != "/";
  EXPECT_EQ(68u + 1, files);  // and the game's own Game.exe
  EXPECT_EQ(197u, disk["\u203b\u5168\u56de\u60f3\u89e3\u9501\u65b9\u6cd5\u203b.txt"].size());
}

TEST_F(GameInAJapaneseFolder, InstallsTheSamplePatch) {
  Outcome run = runIn(game, SAMPLE_INSTALLER);
  EXPECT_EQ(kSuccess, masked(run.output));
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ(installedOver(SAMPLE_PATCH), diskOf(game));
}

TEST_F(GameFolder, InstallsIntoAFolderWithSpacesAndNonAsciiInItsPath) {
  const fs::path folder = temp.path() / "Program Files" / "\u30b2\u30fc\u30e0 \u00e9t\u00e9";
  fs::create_directories(folder / "www");
  writeText(folder / "Game.exe", "");
  Outcome run = runIn(folder, WALK_INSTALLER);
  EXPECT_EQ(kSuccess, masked(run.output));
  EXPECT_EQ(0, run.exitCode);
  Disk expected = installedFrom(WALK_PATCH);
  expected.merge(Disk{{"Game.exe", ""}, {"www", "/"}});
  EXPECT_EQ(expected, diskOf(folder));
}

// The C library's file calls on Windows stop at 260 characters too, unless given the "\\?\"
// form of the absolute path; its folder listing stops there always.
fs::path withoutLengthLimit(const fs::path& path) {
#ifdef _WIN32
  return L"\\\\?\\" + fs::absolute(path).make_preferred().native();
#else
  return path;
#endif
}

// Old Windows calls stop at 260 characters for a file's path and 248 for a folder's.
TEST_F(GameFolder, InstallsBelowAPathLongerThanTheOldWindowsLimit) {
  Outcome run = runIn(game, LONG_INSTALLER);
  EXPECT_EQ(kSuccess, masked(run.output));
  EXPECT_EQ(0, run.exitCode);
  std::string part;  // as the build names the fixture's folders
  for (int i = 0; i < 12; ++i) part += "長い名前の絵";
  const fs::path picture =
      game / pathOf("www/img/pictures/" + part + "1/" + part + "2/" + part + "3/" + part + "4.png");
  EXPECT_GT(picture.native().size(), 260u);
  EXPECT_GT(picture.parent_path().native().size(), 248u);
  EXPECT_EQ("picture\n", contentsOf(withoutLengthLimit(picture)));
}

TEST_F(GameFolder, InstallsNamesThatNeedEscapingInTheBuild) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows file names cannot hold quotes, '?', tabs or line feeds; "
                  "StopsAtANameWindowsCannotHold shows what happens to them there";
#endif
  Outcome run = runIn(game, NAMES_INSTALLER);
  EXPECT_EQ(kSuccess, masked(run.output));
  EXPECT_EQ(installedOver(NAMES_PATCH), diskOf(game));
  EXPECT_EQ("quote", contentsOf(game / "quote\"mark.txt"));
  EXPECT_EQ("newline", contentsOf(game / "new\nline.txt"));
  EXPECT_EQ("hex", contentsOf(game / "x\\x41.txt"));
  EXPECT_EQ("octal", contentsOf(game / "o\\101?.txt"));
}

#ifdef _WIN32
// A name that the build machine could hold: the install stops there, nothing of it written, and
// the record shows the name exactly as it was stored.
TEST_F(GameFolder, StopsAtANameWindowsCannotHold) {
  Outcome run = runIn(game, NAMES_INSTALLER);
  EXPECT_EQ(failedAt(std::string("Failed to write patch file: new\nline.txt open new\nline.txt: ") +
                         kInvalidName,
                     1),
            shown(run.output));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(before, diskOf(game));
}
#endif

#ifdef _WIN32
// A read-only file (a game copied from a disc, say) is replaced all the same, and stays
// read-only; where the install stops at a later file, it is as it was, read-only too.
TEST_F(GameFolder, ReplacesAReadOnlyFileAndKeepsItReadOnly) {
  auto readOnly = [&] {
    const DWORD attributes = GetFileAttributesW((game / "f05.txt").c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
  };
  for (bool laterFails : {false, true}) {
    fs::remove_all(game);
    SetUp();
    writeText(game / "f05.txt", "old");
    ASSERT_TRUE(SetFileAttributesW((game / "f05.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    if (laterFails) fs::create_directory(game / "f10.txt");
    Outcome run = runIn(game, LEVEL_INSTALLER);
    EXPECT_TRUE(readOnly()) << laterFails;
    EXPECT_EQ(laterFails ? "old" : "file 05\n", contentsOf(game / "f05.txt"));
    EXPECT_EQ(laterFails ? 1 : 0, run.exitCode) << run.output;
    SetFileAttributesW((game / "f05.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}
#endif

TEST_F(GameFolder, StopsAtANameThatDoesNotDecode) {
  Outcome run = runIn(game, BADESCAPE_INSTALLER);
  EXPECT_EQ(failedAt(R"(invalid URL escape "%4G")", 1), shown(run.output));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(before, diskOf(game));
}

// A decoded name that ends in "." would be written in place of its folder, the next file then
// failing on a file where its folder should be.
TEST_F(GameFolder, RefusesADecodedNameThatNamesAFolder) {
  Outcome run = runIn(game, DOTNAME_INSTALLER);
  EXPECT_EQ(failedAt(R"(invalid file name "%2E": it names a folder, not a file)", 2),
            shown(run.output));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(before, diskOf(game));
}

// A name percent-encoded from another encoding, here "テ" in Shift-JIS. Windows names are
// UTF-16, which such a name has no form in: it is refused rather than written under a name with
// a replacement character. A system whose names are bytes writes it as it stands.
TEST_F(GameFolder, WritesANameThatIsNotUtf8AsItsBytesOrNotAtAll) {
  Outcome run = runIn(game, NOTUTF8_INSTALLER);
#ifdef _WIN32
  EXPECT_EQ(failedAt(std::string("Failed to write patch file: %83%65.txt open \x83\x65.txt: ") +
                         kNotUnicode,
                     1),
            shown(run.output));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(before, diskOf(game));
#else
  EXPECT_EQ(kSuccess, masked(run.output));
  EXPECT_EQ("te in Shift-JIS\n", contentsOf(game / "\x83\x65.txt"));
#endif
}

TEST_F(GameFolder, RefusesADecodedNameThatLeavesTheGameFolder) {
  Outcome run = runIn(game, ESCAPE_INSTALLER);
  EXPECT_EQ(
      failedAt(R"(invalid file name "%2E%2E%2Fx.txt": it leads outside the game directory)", 1),
      shown(run.output));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(before, diskOf(game));
  EXPECT_EQ(Disk({{"game", "/"}, {"game/Game.exe", ""}, {"game/www", "/"}}), diskOf(temp.path()));
}

TEST_F(GameFolder, NamesTheStoredNameOfAFileThatCannotBeWritten) {
  fs::create_directory(game / "A b.txt");
  Outcome run = runIn(game, WALK_INSTALLER);
  EXPECT_EQ(
      failedAt(
          std::string("Failed to write patch file: %41+b.txt open A b.txt: ") + kFolderInTheWay, 1),
      shown(run.output));
  EXPECT_EQ(1, run.exitCode);
}

TEST_F(GameFolder, StopsAtAFolderThatCannotBeMade) {
  struct Case {
    const char* blocker;
    std::string record;
  } cases[] = {
      {"dir", "Failed to create directory for patch file: dir" + kSeparator +
                  "inner.txt mkdir dir: " + kFileInTheWay},
      {"%41", "Failed to create directory for patch file: %41" + kSeparator +
                  "x.txt mkdir %41: " + kFileInTheWay},
  };
  for (const Case& c : cases) {
    fs::remove_all(game / c.blocker);
    writeText(game / c.blocker, "a file in the way");
    Outcome run = runIn(game, WALK_INSTALLER);
    EXPECT_EQ(failedAt(c.record, 2), shown(run.output)) << c.blocker;
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ("a file in the way", contentsOf(game / c.blocker));
    EXPECT_EQ(Disk{}, hiddenEntries(diskOf(game)));
    fs::remove(game / c.blocker);
  }
}

// Another run holds the game folder (here the test itself, as a run would hold it): the installer
// says that it waits, touches nothing meanwhile, and installs once the folder is free. Without it
// a second installer would take the first one's half-written files for the game's.
TEST_F(GameFolder, WaitsWhileAnotherRunHoldsTheGameFolder) {
  const std::string waitingText =
      "Another installer is running in this game folder: waiting for it to finish.";
  const std::string waiting = info(waitingText);
  struct Case {
    fs::path installer, patch;
    std::string done;
  } cases[] = {{WALK_INSTALLER, WALK_PATCH, kSuccess},
               {UNDO_INSTALLER, UNDO_PATCH, installedWithRestore(UNDO_INSTALLER)}};
  const std::string lockPath = utf8(game / std::string(kRunLockName));
  for (const Case& c : cases) {
    fs::remove_all(game);
    SetUp();
    auto lock = platform::holdRunLock(lockPath);
    ASSERT_TRUE(lock && *lock);
    Disk held = before;
    held[std::string(kRunLockName)] = "";
    Started installer(game, c.installer);
    const bool waited = installer.showed(waitingText);
    const Disk meanwhile = diskOf(game);
    platform::removeRunMarker(**lock, lockPath);
    EXPECT_TRUE(waited) << c.installer;
    EXPECT_EQ(held, meanwhile) << c.installer;
    Outcome run = installer.finish();
    EXPECT_EQ(waiting + c.done, masked(run.output)) << c.installer;
    EXPECT_EQ(0, run.exitCode);
    Disk after = diskOf(game);
    if (c.installer == UNDO_INSTALLER) after = withoutRestore(after, restoreName(c.installer));
    EXPECT_EQ(summed(installedOver(c.patch)), summed(after)) << c.installer;
  }
}

}  // namespace
}  // namespace installer::harness
