// The console the installer shares with the shell that started it; here the harness's own, which
// Wine gives it only on a terminal (shared_console_test.sh runs these tests on one).

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/files.h"
#include "tests/harness/process.h"
#include "tests/installer/game_folder.h"
#include "tests/installer/records.h"

namespace installer::harness {
namespace {

namespace fs = std::filesystem;

// Each test starts with a console that shows colour sequences as written, as a shell leaves it,
// and the shell must get it back so: its own output would show them otherwise.
class SharedConsole : public GameFolder {
 protected:
  void SetUp() override {
    original = consoleMode();
    if (!original) GTEST_SKIP() << "needs a console that keeps its mode: a start on a terminal";
    GameFolder::SetUp();
    setConsoleMode(shellsMode);
    clearConsole();
    originalTitle = consoleTitle();
    setConsoleTitle(shellsTitle);
  }

  void TearDown() override {
    if (!original) return;
    setConsoleMode(*original);
    setConsoleTitle(originalTitle);
  }

  std::optional<unsigned> original;
  std::string originalTitle;
  const unsigned shellsMode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
  const std::string shellsTitle = "Shared console 共有コンソール";
};

TEST_F(SharedConsole, GetsItsModeBackAfterAnInstall) {
  Outcome run = runOnConsole(game, WALK_INSTALLER);
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ(installedOver(WALK_PATCH), diskOf(game));
  EXPECT_EQ(shellsMode, consoleMode());
}

// The records' colours as the console holds them, which is what its window draws: Wine's console
// takes the mode that asks it to interpret colour sequences, yet would draw each of their
// characters, so the colours are the console's own attributes and no sequence is on the screen.
TEST_F(SharedConsole, ShowsTheRecordsColoursWithoutTheirSequences) {
  Outcome run = runOnConsole(game, WALK_INSTALLER);
  EXPECT_EQ(0, run.exitCode);
  const std::string text = consoleText();  // the records are ASCII: a byte a cell
  const std::vector<unsigned short> colours = consoleAttributes();
  EXPECT_EQ(std::string::npos, text.find('\x1b')) << text;
  const std::string record = " INFO [Installer] pathch installation completed successfully!";
  const size_t level = text.find(record);
  constexpr size_t kStamp = 19;  // "2026-12-16 09:05:07"
  ASSERT_NE(std::string::npos, level) << text;
  ASSERT_GE(level, kStamp);
  ASSERT_LE(level + record.size(), colours.size());
  auto coloursAt = [&](size_t from, size_t count) {
    return std::vector<unsigned short>(colours.begin() + from, colours.begin() + from + count);
  };
  const unsigned short own = colours[level + 6];  // "[Installer]"
  const unsigned short background = own & 0xf0;
  EXPECT_EQ(std::vector<unsigned short>(kStamp, background | FOREGROUND_GREEN | FOREGROUND_BLUE),
            coloursAt(level - kStamp, kStamp));
  EXPECT_EQ(std::vector<unsigned short>(4, background | FOREGROUND_BLUE), coloursAt(level + 1, 4));
  EXPECT_EQ(std::vector<unsigned short>(record.size() - 5, own),
            coloursAt(level + 5, record.size() - 5));
  EXPECT_EQ(own, colours[level]);
}

// The paths of `disk`, without their contents: a 64 MB file's would fill the report.
std::vector<std::string> pathsOf(const Disk& disk) {
  std::vector<std::string> paths;
  for (const auto& entry : disk) paths.push_back(entry.first);
  return paths;
}

// Ctrl+C while the files are written (a closed console window takes the same path, but no
// program can send that): every temporary file goes, and the folders made for them, the process
// ends as the system would end it, and the console gets its mode back.
TEST_F(SharedConsole, RemovesTheFileBeingWrittenOnCtrlC) {
  struct Case {
    fs::path installer, folder;
  } cases[] = {{BIG_INSTALLER, "."}, {NESTED_UNDO_INSTALLER, "www/newdir/sub"}};
  for (const Case& c : cases) {
    fs::remove_all(game);
    GameFolder::SetUp();
    auto writing = [&] {
      return fs::exists(game / c.folder) && holdsTemporaryFileOf(game / c.folder, "noise.bin");
    };
    Outcome run = runInterruptedOnConsole(game, c.installer, writing);
    EXPECT_EQ(static_cast<int>(STATUS_CONTROL_C_EXIT), run.exitCode) << c.installer;
    EXPECT_EQ(pathsOf(before), pathsOf(diskOf(game))) << c.installer;
    EXPECT_EQ(shellsMode, consoleMode());
  }
}

// Ctrl+C at any moment of the first tenth of a second after the installer took over the console
// (which it shows by asking the console to interpret colour sequences), before the files are
// written and while they are: the process ends as the system would end it, and never hangs, as it
// could when the console's handler ended it while the main thread held a lock. The game is as it
// was, or installed.
TEST_F(SharedConsole, EndsOnCtrlCAtAnyMomentOfItsStart) {
  std::mt19937 random(3);
  std::uniform_int_distribution<int> moment(0, 100);
  const Disk installed = installedOver(WALK_PATCH);
  for (int run = 0; run < 60; ++run) {
    fs::remove_all(game);
    GameFolder::SetUp();
    const auto after = std::chrono::milliseconds(moment(random));
    std::optional<std::chrono::steady_clock::time_point> tookOver;
    auto ready = [&] {
      if (!tookOver && consoleMode() != shellsMode) tookOver = std::chrono::steady_clock::now();
      return tookOver && std::chrono::steady_clock::now() - *tookOver >= after;
    };
    Outcome ended = runInterruptedOnConsole(game, WALK_INSTALLER, ready);
    EXPECT_EQ(static_cast<int>(STATUS_CONTROL_C_EXIT), ended.exitCode) << after.count() << " ms";
    const Disk disk = diskOf(game);
    EXPECT_TRUE(disk == before || disk == installed) << after.count() << " ms";
    EXPECT_EQ(shellsMode, consoleMode());
  }
}

// While the files are written the window's title shows the share written, in front of its own
// title, which comes back on Ctrl+C. An installer that never shows it is stopped at its prompt.
TEST_F(SharedConsole, ShowsTheShareWrittenInItsTitleAndGetsItsTitleBackOnCtrlC) {
  std::string shown;
  auto showingProgress = [&] {
    shown = consoleTitle();
    return shown != shellsTitle ||
           consoleText().find("Press any key to exit...") != std::string::npos;
  };
  Outcome run = runInterruptedOnConsole(game, BIG_INSTALLER, showingProgress);
  EXPECT_EQ(static_cast<int>(STATUS_CONTROL_C_EXIT), run.exitCode);
  EXPECT_TRUE(std::regex_match(shown, std::regex("[0-9]{1,3}% - " + shellsTitle))) << shown;
  EXPECT_EQ(shellsTitle, consoleTitle());
}

// Output to a pipe leaves the console it was started from as it was, its title too; watched
// from beside the install, which writes long enough for many looks at it.
TEST_F(SharedConsole, LeavesItsTitleAloneWhenTheOutputIsAPipe) {
  std::atomic<bool> running = true;
  std::string changed;
  std::thread watcher([&] {
    for (; running; Sleep(1)) {
      if (std::string title = consoleTitle(); title != shellsTitle) changed = title;
    }
  });
  Outcome run = runIn(game, BIG_INSTALLER);
  running = false;
  watcher.join();
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ("", changed);
}

// The records at the end, of an install or of a failure, are shown beside the window's own title.
TEST_F(SharedConsole, ShowsItsOwnTitleAgainAtTheExitPrompt) {
  fs::create_directory(game / "f10.txt");
  struct Case {
    fs::path installer;
    const char* record;
  } cases[] = {
      {WALK_INSTALLER, "pathch installation completed successfully!"},
      {LEVEL_INSTALLER, "Failed to write patch file: f10.txt"},
  };
  for (const Case& c : cases) {
    clearConsole();
    std::string atPrompt;
    auto prompting = [&] {
      if (consoleText().find("Press any key to exit...") == std::string::npos) return false;
      atPrompt = consoleTitle();
      return true;
    };
    Outcome run = runInterruptedOnConsole(game, c.installer, prompting);
    EXPECT_EQ(static_cast<int>(STATUS_CONTROL_C_EXIT), run.exitCode) << c.record;
    EXPECT_NE(std::string::npos, consoleText().find(c.record)) << c.record;
    EXPECT_EQ(shellsTitle, atPrompt) << c.record;
  }
}

// Ctrl+C at the exit prompt, with nothing left to clean up, ends the process at once; the
// console, which showed colours until then, gets its mode back.
TEST_F(SharedConsole, GetsItsModeBackOnCtrlCAtTheExitPrompt) {
  std::optional<unsigned> atPrompt;
  auto prompting = [&] {
    if (consoleText().find("Press any key to exit...") == std::string::npos) return false;
    atPrompt = consoleMode();
    return true;
  };
  Outcome run = runInterruptedOnConsole(game, WALK_INSTALLER, prompting);
  EXPECT_EQ(static_cast<int>(STATUS_CONTROL_C_EXIT), run.exitCode);
  EXPECT_EQ(installedOver(WALK_PATCH), diskOf(game));
  EXPECT_EQ(shellsMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING, atPrompt);
  EXPECT_EQ(shellsMode, consoleMode());
}

}  // namespace
}  // namespace installer::harness
