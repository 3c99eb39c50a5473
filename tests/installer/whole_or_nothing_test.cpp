// An install that stops leaves the game as it was: the files before the failure were written
// beside their destinations only, and what an earlier run left there goes.

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <string>

#include "tests/harness/files.h"
#include "tests/harness/process.h"
#include "tests/harness/system_texts.h"
#include "tests/installer/game_folder.h"
#include "tests/installer/records.h"

namespace installer::harness {
namespace {

namespace fs = std::filesystem;

// The files before it were written to their temporary files only: the game is left as it was.
TEST_F(GameFolder, StopsAtAFileThatCannotBeWrittenAndWritesNothing) {
  fs::create_directory(game / "f10.txt");
  const Disk untouched = diskOf(game);
  Outcome run = runIn(game, LEVEL_INSTALLER);
  EXPECT_EQ(
      failedAt(std::string("Failed to write patch file: f10.txt open f10.txt: ") + kFolderInTheWay,
               1),
      shown(run.output));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(untouched, diskOf(game));
}

#ifdef _WIN32
// The game, or a picture viewer, holding a file open, whatever it shares: a rename over the file
// would fail at the last step (without delete sharing on every Windows, with it on those that do
// not replace an open file, Wine among them), so it is refused before anything is renamed. Wine
// keeps Windows' sharing rules between the programs it runs, so this shows what a player would
// see.
TEST_F(GameFolder, StopsAtAFileHeldOpenByAnotherProgram) {
  for (DWORD sharing : {FILE_SHARE_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}) {
    fs::remove_all(game);
    SetUp();
    HANDLE held = CreateFileW((game / "f10.txt").c_str(), GENERIC_READ, sharing, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    Outcome run = runIn(game, LEVEL_INSTALLER);
    CloseHandle(held);
    EXPECT_EQ(
        failedAt(std::string("Failed to write patch file: f10.txt open f10.txt: ") + kHeldOpen, 1),
        shown(run.output))
        << sharing;
    EXPECT_EQ(1, run.exitCode);
    Disk expected = before;
    expected["f10.txt"] = "";
    EXPECT_EQ(expected, diskOf(game)) << sharing;
  }
}

// A game file that another program holds open for writing (the game, say) is read all the same,
// for the edition check and the restore installer, sharing everything: the install is refused
// by the check that the file can be replaced, which follows, not by the read.
TEST_F(GameWithOriginals, ReadsAGameFileAnotherProgramHoldsOpenForWriting) {
  const fs::path system = game / "www" / "data" / "System.json";
  for (DWORD sharing : {FILE_SHARE_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}) {
    for (const fs::path& installer : {fs::path(EDITION_INSTALLER), fs::path(UNDO_INSTALLER)}) {
      HANDLE held = CreateFileW(system.c_str(), GENERIC_WRITE, sharing, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(INVALID_HANDLE_VALUE, held);
      Outcome run = runIn(game, installer);
      CloseHandle(held);
      EXPECT_EQ(failedAt("Failed to write patch file: System.json open www" + kSeparator + "data" +
                             kSeparator + "System.json: " + kHeldOpen,
                         3),
                shown(run.output))
          << installer << ", sharing " << sharing;
      EXPECT_EQ(before, diskOf(game)) << installer;
    }
  }
}
#endif

// Only what an earlier run left beside a file it writes: the installer's own temporary names
// for it, nothing else.
TEST_F(GameFolder, RemovesTemporaryFilesAnEarlierRunLeft) {
  fs::create_directories(game / "dir");
  writeText(game / ".a.txt.0123456789abcdef.tmp", "cut short");
  writeText(game / "dir" / ".inner.txt.00000000000000ff.tmp", "cut short");
  const Disk players = {{".a.txt.tmp", "the player's"},
                        {".a.txt.FEDCBA9876543210.tmp", "the player's"},
                        {".other.txt.0123456789abcdef.tmp", "the player's"}};
  for (const auto& [path, contents] : players) writeText(game / path, contents);
  Outcome run = runIn(game, WALK_INSTALLER);
  EXPECT_EQ(kSuccess, masked(run.output));
  Disk expected = installedOver(WALK_PATCH);
  expected.merge(Disk(players));
  EXPECT_EQ(expected, diskOf(game));
}

}  // namespace
}  // namespace installer::harness
