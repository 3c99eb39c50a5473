// The installer's run as a player meets it: the game folder check, the wait for a key, the stacks
// of its failure records, and the memory it takes.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "tests/harness/files.h"
#include "tests/harness/process.h"
#include "tests/harness/system_texts.h"
#include "tests/installer/game_folder.h"
#include "tests/installer/records.h"

namespace installer::harness {
namespace {

namespace fs = std::filesystem;

TEST_F(GameFolder, AcceptsAnyKindOfEntryAsTheMarkers) {
  fs::remove(game / "Game.exe");
  fs::create_directory(game / "Game.exe");
  fs::remove(game / "www");
  writeText(game / "www", "");
  Outcome run = runIn(game, WALK_INSTALLER);
  EXPECT_EQ(kSuccess, masked(run.output));
  EXPECT_EQ(0, run.exitCode);
}

TEST_F(GameFolder, RefusesAFolderThatIsNotAGame) {
  struct Case {
    const char* what;
    bool gameExe, www;
  } cases[] = {
      {"neither", false, false}, {"only Game.exe", true, false}, {"only www", false, true}};
  for (const Case& c : cases) {
    TempFolder folder;
    if (c.gameExe) writeText(folder.path() / "Game.exe", "");
    if (c.www) fs::create_directory(folder.path() / "www");
    Disk untouched = diskOf(folder.path());
    Outcome run = runIn(folder.path(), WALK_INSTALLER);
    EXPECT_EQ(error("This program must be run in the game directory!") + kPrompt,
              masked(run.output))
        << c.what;
    EXPECT_EQ(1, run.exitCode) << c.what;
    EXPECT_EQ(untouched, diskOf(folder.path())) << c.what;
  }
}

TEST_F(GameFolder, EndsTheKeyWaitOnAnyInput) {
  for (Input input : {Input::Closed, Input::Empty, Input::OneByte}) {
    Outcome run = runIn(game, WALK_INSTALLER, input);
    EXPECT_EQ(kSuccess, masked(run.output));
    EXPECT_EQ(0, run.exitCode);
  }
  Outcome held = runHoldingKey(game, WALK_INSTALLER, std::chrono::milliseconds(300));
  EXPECT_TRUE(held.waitedForKey);
  EXPECT_EQ(kSuccess, masked(held.output));
  EXPECT_EQ(0, held.exitCode);
}

// The stack is read from the installer's own file, opened by the path it was started from: a
// path that went through the ANSI code page would open nothing, and the stack would be empty.
TEST_F(GameInAJapaneseFolder, ShowsTheStackOfAnInstallerStartedFromIt) {
  const fs::path installer = game / fs::path(LEVEL_INSTALLER).filename();
  fs::copy_file(LEVEL_INSTALLER, installer);
  fs::create_directory(game / "f10.txt");
  Outcome run = runIn(game, installer);
  EXPECT_EQ(
      failedAt(std::string("Failed to write patch file: f10.txt open f10.txt: ") + kFolderInTheWay,
               1),
      shown(run.output));
  EXPECT_EQ(1, run.exitCode);
}

#ifdef _WIN32
// Made a team's own, the installer's resources were rewritten and the sections after them moved:
// it installs, and an error's stack is still read from its debug information.
TEST_F(GameFolder, InstallsAndShowsItsStacksWhenMadeATeamsOwn) {
  Outcome run = runIn(game, VERSIONED_INSTALLER);
  EXPECT_EQ(kSuccess, masked(run.output));
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ(installedOver(WALK_PATCH), diskOf(game));
  fs::remove_all(game);
  SetUp();
  fs::create_directory(game / "a.txt");
  Outcome failed = runIn(game, VERSIONED_INSTALLER);
  EXPECT_EQ(
      failedAt(std::string("Failed to write patch file: a.txt open a.txt: ") + kFolderInTheWay, 1),
      shown(failed.output));
  EXPECT_EQ(1, failed.exitCode);
}
#endif

// `text` as a regular expression that matches just it.
std::string quoted(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// The number of the one line of `file` that holds `text`; 0 when none or several do.
int lineOf(const fs::path& file, const std::string& text) {
  std::ifstream in(file);
  int found = 0, number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.find(text) == std::string::npos) continue;
    if (found) return 0;
    found = number;
  }
  return found;
}

// A failure two folders down shows where the walk was: the level that failed, the two levels
// above it, main, each at the line of its call in the source, then on Windows the C runtime's
// start-up (natively the walk ends at main, the C library having no line information).
TEST_F(GameFolder, ShowsTheWalkDownToAFailure) {
  fs::create_directories(game / "a" / "b" / "f.txt");
  Outcome run = runIn(game, DEEP_INSTALLER);
  auto frame = [](const char* function, const char* callText) {
    return quoted(function) +
           "\n\tinstaller/main\\.cpp:" + std::to_string(lineOf(MAIN_SOURCE, callText)) +
           " \\+0x[0-9a-f]+\n";
  };
#ifdef _WIN32
  const std::string startUp =
      "__tmainCRTStartup\n\t[^\n]+/crtexe\\.c:\\d+ \\+0x[0-9a-f]+\n"
      "mainCRTStartup\n\t[^\n]+/crtexe\\.c:\\d+ \\+0x[0-9a-f]+\n";
#else
  const std::string startUp;
#endif
  const std::regex expected(
      quoted(error("Failed to write patch file: f.txt open a" + kSeparator + "b" + kSeparator +
                   "f.txt: " + kFolderInTheWay + " ")) +
      frame("installer::releaseFile", "\"Failed to write patch file:\", stored, failure.error") +
      frame("installer::releaseFile", "auto released = releaseFile(") +
      frame("installer::releaseFile", "auto released = releaseFile(") +
      frame("main", "if (!releaseFile(*root") + startUp + quoted(kPrompt));
  EXPECT_TRUE(std::regex_match(masked(run.output), expected)) << run.output;
  EXPECT_EQ(1, run.exitCode);
}

// The payload is mapped for its table and names only; the contents are read from the file in
// pieces and copied from it, so refusing to run and installing all of 64 MB both cost a few MB.
TEST_F(GameFolder, TouchesNoPageOfTheContents) {
  TempFolder notAGame;
  Outcome refused = runIn(notAGame.path(), BIG_INSTALLER);
  EXPECT_EQ(1, refused.exitCode);
  EXPECT_LT(refused.peakMemoryKb, 16 * 1024);
  Outcome installed = runIn(game, BIG_INSTALLER);
  EXPECT_EQ(0, installed.exitCode);
  EXPECT_LT(installed.peakMemoryKb, 16 * 1024);
}

// A compressed file is decoded piece by piece into its temporary file: the decoder keeps a window
// of 32 MB at most, whatever the size of the file.
TEST_F(GameFolder, DecodesAFileLargerThanItsWindowInBoundedMemory) {
  Outcome run = runIn(game, ZEROS_INSTALLER);
  EXPECT_EQ(0, run.exitCode);
  EXPECT_LT(run.peakMemoryKb, 48 * 1024);
  EXPECT_EQ(contentsOf(fs::path(ZEROS_PATCH) / "zeros.bin"), contentsOf(game / "zeros.bin"));
}

}  // namespace
}  // namespace installer::harness
