// A game on a disk too full for the patch: the install fails with every file as it was, and says
// how much room to free; freed, the next start installs. A small disk of its own (a tmpfs), as
// the 8 MB disk with 1.7 MB free that refused the sample patch.

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/harness/files.h"
#include "tests/harness/process.h"
#include "tests/installer/records.h"

namespace installer::harness {
namespace {

namespace fs = std::filesystem;

class GameOnAFullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(disk);
    if (std::system(
            ("mount -t tmpfs -o size=8m tmpfs '" + disk.string() + "' 2>/dev/null").c_str()) != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    mounted = true;
    writeText(filler, "");
  }

  void TearDown() override {
    if (!mounted) return;
    EXPECT_EQ(0, std::system(("umount '" + disk.string() + "'").c_str()));
  }

  std::uint64_t freeRoom() const {
    struct statvfs space;
    if (statvfs(disk.c_str(), &space) != 0) return 0;
    return std::uint64_t{space.f_bavail} * space.f_frsize;
  }

  // The filler grown or shrunk until `room` bytes of the disk are free.
  void leaveFree(std::uint64_t room) {
    const std::uint64_t size = fs::file_size(filler) + freeRoom() - room;
    fs::resize_file(filler, 0);  // a tmpfs gives a sparse file no room: the bytes must be written
    writeText(filler, std::string(size, 'x'));
  }

  void freeMore(std::uint64_t bytes) { fs::resize_file(filler, fs::file_size(filler) - bytes); }

  TempFolder temp;
  const fs::path disk = temp.path() / "disk";
  const fs::path game = disk / "game", filler = disk / "filler";
  bool mounted = false;
};

TEST_F(GameOnAFullDisk, SaysHowMuchToFreeAndInstallsOnceFreed) {
  struct Case {
    fs::path installer;
    std::string needs, installed;
  } cases[] = {
      {SAMPLE_INSTALLER, "The patch needs", kSuccess},
      {SAMPLE_UNDO_INSTALLER, "The patch and its restore file need",
       installedWithRestore(SAMPLE_UNDO_INSTALLER)},
  };
  // The failed write's record (its file and the system's reason), then this one, then the prompt.
  std::string failed = error("Failed to write ");
  failed.pop_back();
  const std::string said = info("");
  const std::string noted = said.substr(0, said.size() - 1);
  const std::regex note(
      R"((.+) ([0-9]+\.[0-9]) MB free on this disk, and ([0-9]+\.[0-9]) MB are )"
      R"(free: free ([0-9]+\.[0-9]) MB more, then start the installer again\.\n)");
  for (const Case& c : cases) {
    fs::remove_all(game);
    makeTree(game, {{"Game.exe", ""}, {"www/", ""}});
    const Disk before = diskOf(game);
    leaveFree(1835008);  // 1.75 MB, of which the record says 1.7
    Outcome full = runIn(game, c.installer);
    const std::string output = masked(full.output);
    EXPECT_EQ(1, full.exitCode) << c.needs;
    EXPECT_EQ(before, diskOf(game)) << c.needs;
    EXPECT_TRUE(output.starts_with(failed) && output.ends_with(kPrompt)) << output;
    const std::string last = output.substr(0, output.size() - kPrompt.size());
    const size_t at = last.rfind(noted);
    ASSERT_NE(std::string::npos, at) << output;
    std::smatch told;
    const std::string text = last.substr(at + noted.size());
    ASSERT_TRUE(std::regex_match(text, told, note)) << text;
    EXPECT_EQ(c.needs, told[1].str());
    EXPECT_EQ("1.7", told[3].str());
    // What a player frees as Explorer counts a MB, and no more.
    freeMore(static_cast<std::uint64_t>(std::ceil(std::stod(told[4].str()) * (1 << 20))));
    Outcome freed = runIn(game, c.installer);
    EXPECT_EQ(c.installed, masked(freed.output)) << c.needs;
    EXPECT_EQ(0, freed.exitCode) << c.needs;
  }
}

}  // namespace
}  // namespace installer::harness
