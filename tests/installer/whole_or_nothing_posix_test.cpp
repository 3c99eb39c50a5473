// Whole or nothing under the faults and interruptions a POSIX system can make: a file-size limit,
// a full disk, a failed rename, a running program's file, and signals at any moment.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "tests/harness/files.h"
#include "tests/harness/process.h"
#include "tests/installer/game_folder.h"
#include "tests/installer/records.h"

namespace installer::harness {
namespace {

namespace fs = std::filesystem;

// The file-size limit makes a write of CommonEvents.json (2 MB) fail with EFBIG, once the
// temporary file has reached the limit; the note before it was written to its temporary file only.
TEST_F(GameFolder, KeepsEveryOldFileWhenAWriteFailsHalfway) {
  fs::create_directories(game / "www" / "data");
  writeText(game / "www" / "data" / "CommonEvents.json", "the game's own events");
  const Disk expected = diskOf(game);
  Outcome run = runIn(game, SAMPLE_INSTALLER, Launch{.fileSizeLimit = 1 << 20});
  EXPECT_EQ(
      failedAt("Failed to write patch file: CommonEvents.json write www/data/CommonEvents.json: "
               "File too large",
               3),
      shown(run.output));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(expected, diskOf(game));
}

// A full disk met at the last file: every file before it was written beside its destination
// only, so the game keeps all of its own. Each of the fixture's 13 files takes one write, and so
// does each note of the run's marker: the game folder that it writes into before the first file,
// and the folder "later" that it makes and writes into before the last.
TEST_F(GameFolder, KeepsEveryOldFileWhenTheDiskFillsAtTheLastFile) {
  if (!fs::exists(kStrace)) GTEST_SKIP() << "needs strace";
  for (const auto& entry : fs::directory_iterator(LEVEL_PATCH)) {
    if (entry.is_regular_file()) writeText(game / entry.path().filename(), "old");
  }
  const Disk old = diskOf(game);
  Outcome run = runIn(game, kStrace,
                      underStrace(LEVEL_INSTALLER, {"-e", "inject=write:error=ENOSPC:when=16"}));
  EXPECT_EQ(failedAt("Failed to write patch file: after.txt write later/after.txt: No space left "
                     "on device",
                     2),
            shown(run.output));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(old, diskOf(game));
}

// A file that cannot be put in place at the very end (opened by another program between the two
// steps, say): the record names it, the files before it are in place, and nothing of the rest
// is left behind.
TEST_F(GameFolder, StopsAtAFileThatCannotBeRenamedInPlace) {
  if (!fs::exists(kStrace)) GTEST_SKIP() << "needs strace";
  Outcome run = runIn(game, kStrace,
                      underStrace(LEVEL_INSTALLER, {"-e", "inject=rename:error=EBUSY:when=5"}));
  EXPECT_EQ(error("Failed to write patch file: f05.txt rename f05.txt: Device or resource busy ") +
                "STACK | main installer/main.cpp\n" + kPrompt,
            shown(run.output));
  EXPECT_EQ(1, run.exitCode);
  Disk expected = before;
  for (const char* name : {"f01.txt", "f02.txt", "f03.txt", "f04.txt"}) {
    expected[name] = contentsOf(fs::path(LEVEL_PATCH) / name);
  }
  EXPECT_EQ(expected, diskOf(game));  // the folder made for later/after.txt is gone too
}

// Rename alone would replace a running program's file; opening it for writing first refuses it,
// as it would refuse a file that another program holds open on Windows.
TEST_F(GameFolder, RefusesToReplaceARunningProgram) {
  fs::copy_file("/bin/sleep", game / "f05.txt");
  fs::permissions(game / "f05.txt", fs::perms::owner_all);
  const std::string program = (game / "f05.txt").string();
  char* arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
  pid_t running = 0;
  ASSERT_EQ(0, posix_spawn(&running, program.c_str(), nullptr, nullptr, arguments, environ));
  const std::string sleepBytes = contentsOf(game / "f05.txt");
  Outcome run = runIn(game, LEVEL_INSTALLER);
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
  EXPECT_EQ(failedAt("Failed to write patch file: f05.txt open f05.txt: Text file busy", 1),
            shown(run.output));
  EXPECT_EQ(1, run.exitCode);
  Disk disk = diskOf(game);
  EXPECT_EQ(sleepBytes, disk["f05.txt"]);
  EXPECT_EQ(0u, disk.count("f04.txt"));
  EXPECT_EQ(Disk{}, hiddenEntries(disk));
}

// A player's Ctrl+C, a kill, a closed terminal: the file being written goes, and so do the folders
// made for it; the process ends as the signal ends it.
TEST_F(GameFolder, RemovesTheFileBeingWrittenWhenInterrupted) {
  struct Case {
    fs::path installer, folder;
  } cases[] = {{BIG_INSTALLER, "."}, {NESTED_UNDO_INSTALLER, "www/newdir/sub"}};
  for (const Case& c : cases) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      fs::remove_all(game);
      SetUp();
      auto writing = [&] {
        return fs::exists(game / c.folder) && holdsTemporaryFileOf(game / c.folder, "noise.bin");
      };
      Outcome run = runInterrupted(game, c.installer, writing, signal);
      EXPECT_EQ(signal, run.signal) << strsignal(signal);
      EXPECT_EQ(before, diskOf(game)) << c.installer << ", " << strsignal(signal);
    }
  }
}

// Killed at any moment (SIGKILL, a power cut), a run leaves what the next run cleans up: its
// temporary files, the folders it made, its marker. Run again and then restored, the game is as
// it was before, with nothing left of the installer but its restore installer; a folder the dead
// run made is not taken for the game's own.
TEST_F(GameFolder, LeavesNothingOnceRunAgainAfterAKillAnywhere) {
  const std::string restore = restoreName(SAMPLE_UNDO_INSTALLER);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(0, runIn(game, SAMPLE_UNDO_INSTALLER).exitCode);
  const auto took = std::chrono::steady_clock::now() - started;
  std::mt19937 random(5);
  std::uniform_int_distribution<long long> moment(0, std::chrono::nanoseconds(took).count());
  for (int run = 0; run < 30; ++run) {
    fs::remove_all(game);
    SetUp();
    const auto start = std::chrono::steady_clock::now();
    const auto at = std::chrono::nanoseconds(moment(random));
    runInterrupted(
        game, SAMPLE_UNDO_INSTALLER, [&] { return std::chrono::steady_clock::now() - start >= at; },
        SIGKILL);
    ASSERT_EQ(0, runIn(game, SAMPLE_UNDO_INSTALLER).exitCode) << run;
    ASSERT_EQ(0, runIn(game, game / pathOf(restore)).exitCode) << run;
    EXPECT_EQ(summed(before), withoutRestore(diskOf(game), restore)) << run;
  }
}

// Ctrl+C at any moment of an install, over many files: the game has every old file or every new
// one, never a mix, and nothing of the installer's own is left. An interruption while the files
// are put in place waits until they all are.
TEST_F(GameFolder, LeavesEveryFileOldOrEveryFileNewWhenInterruptedAnywhere) {
  for (const auto& entry : fs::recursive_directory_iterator(MANY_PATCH)) {
    const fs::path relative = fs::relative(entry.path(), MANY_PATCH);
    if (entry.is_directory()) fs::create_directories(game / relative);
    if (entry.is_regular_file()) writeText(game / relative, "old");
  }
  const Disk old = diskOf(game), installed = installedOver(MANY_PATCH);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(0, runIn(game, MANY_INSTALLER).exitCode);
  const auto took = std::chrono::steady_clock::now() - started;
  std::mt19937 random(18);
  std::uniform_int_distribution<long long> moment(0, std::chrono::nanoseconds(took).count());
  int mixed = 0;
  for (int run = 0; run < 100; ++run) {
    fs::remove_all(game);
    SetUp();
    for (const auto& [path, contents] : old) {
      if (contents == "/") fs::create_directories(game / path);
      if (contents != "/") writeText(game / path, contents);
    }
    const auto start = std::chrono::steady_clock::now();
    const auto at = std::chrono::nanoseconds(moment(random));
    runInterrupted(
        game, MANY_INSTALLER, [&] { return std::chrono::steady_clock::now() - start >= at; },
        SIGINT);
    const Disk after = diskOf(game);
    if (after != old && after != installed) ++mixed;
  }
  EXPECT_EQ(0, mixed);
}

// The disk fills while the restore installer is written: no file of the game has been replaced,
// and its temporary file is gone.
TEST_F(GameWithOriginals, TouchesNoGameFileWhenTheRestoreFileCannotBeWritten) {
  Outcome run = runIn(game, UNDO_INSTALLER, Launch{.fileSizeLimit = 64 << 10});
  EXPECT_EQ(error("Failed to write restore file: write " + restoreName(UNDO_INSTALLER) +
                  ": File too large ") +
                "STACK | beginRestore installer/originals.cpp | installer::readOriginals "
                "installer/originals.cpp | main installer/main.cpp\n" +
                kPrompt,
            shown(run.output));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(before, diskOf(game));
}

// Interrupted while the restore installer is being written, or at any later moment: the game is
// as it was, or patched with its restore installer in place beside it, never between. Which of
// the two depends only on when the signal lands, which the test does not rule: an interruption
// that comes once the files are being put in place waits until they all are, and then ends the
// process as it would have (or the run ends before the signal is sent).
TEST_F(GameWithOriginals, LeavesTheGameAsItWasWhenInterruptedWhileTheRestoreFileIsWritten) {
  const std::string restore = restoreName(UNDO_INSTALLER);
  auto writingRestore = [&] { return holdsTemporaryFileOf(game, restore); };
  const Disk patched = patchedWith(UNDO_PATCH);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    fs::remove_all(game);
    SetUp();
    Outcome run = runInterrupted(game, UNDO_INSTALLER, writingRestore, signal);
    EXPECT_TRUE(run.signal == signal || run.exitCode == 0) << strsignal(signal);
    const Disk after = diskOf(game);
    if (after != before) {
      EXPECT_EQ(patched, withoutRestore(after, restore)) << strsignal(signal);
    }
  }
}

}  // namespace
}  // namespace installer::harness
