// Writing as a POSIX system adds to it: the modes the umask allows, file systems without modes,
// other users' folders and files, the order of the calls, and two installers at once.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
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

TEST_F(GameFolder, CreatesFoldersAndFilesWithTheModesTheUmaskAllows) {
  struct Case {
    int umask;
    unsigned folder, file;
  } cases[] = {{0, 0755, 0644}, {027, 0750, 0640}, {077, 0700, 0600}};
  auto modeOf = [&](const char* path) {
    struct stat status {};
    stat((game / path).c_str(), &status);
    return status.st_mode & 07777u;
  };
  for (const Case& c : cases) {
    fs::remove_all(game);
    SetUp();
    Outcome run = runIn(game, WALK_INSTALLER, Launch{.umask = c.umask});
    EXPECT_EQ(kSuccess, masked(run.output));
    for (const char* folder : {"dir", "dir/sub", "a"})
      EXPECT_EQ(c.folder, modeOf(folder)) << folder;
    for (const char* file : {"a.txt", "dir/sub/deep.txt"}) EXPECT_EQ(c.file, modeOf(file)) << file;
  }
}

// FAT through FUSE, some network shares: setting a mode fails there, as strace makes it fail
// here. New files need no mode set; replaced ones have none to keep, also where their mode has
// bits that the umask takes away, which only setting the mode could give back.
TEST_F(GameFolder, InstallsOnAFileSystemWithoutModes) {
  if (!fs::exists(kStrace)) GTEST_SKIP() << "needs strace";
  const fs::path otherName = temp.path() / "a.txt, another name";
  for (const char* error : {"ENOSYS", "EPERM", "EOPNOTSUPP"}) {
    for (const char* files : {"new", "replaced"}) {
      // Replaced whole, not written in place: another name of the old file keeps its contents.
      fs::remove(otherName);
      if (fs::exists(game / "a.txt")) {
        fs::permissions(game / "a.txt", fs::perms(0664));
        fs::create_hard_link(game / "a.txt", otherName);
        writeText(otherName, "old");
      }
      Launch launch =
          underStrace(WALK_INSTALLER, {"-e", std::string("inject=fchmod,fchmodat:error=") + error});
      launch.umask = 022;
      Outcome run = runIn(game, kStrace, launch);
      EXPECT_EQ(kSuccess, masked(run.output)) << error << ", " << files << " files";
      EXPECT_EQ(0, run.exitCode);
      if (fs::exists(otherName)) {
        EXPECT_EQ("old", contentsOf(otherName)) << error;
      }
    }
  }
  EXPECT_EQ(installedOver(WALK_PATCH), diskOf(game));
}

// The real thing where FUSE and fusefat are at hand: a FAT image, as on a USB stick, whose
// files have no modes to set or keep (and whose fusefat takes only ASCII names).
TEST_F(GameFolder, InstallsOnAFatFileSystem) {
  if (geteuid() != 0 || !fs::exists("/dev/fuse") || !fs::exists("/usr/bin/fusefat") ||
      !fs::exists("/usr/sbin/mkfs.vfat")) {
    GTEST_SKIP() << "needs root, /dev/fuse, fusefat and mkfs.vfat";
  }
  const fs::path image = temp.path() / "fat.img", stick = temp.path() / "stick";
  fs::create_directory(stick);
  const std::string make = "truncate -s 8M " + image.string() + " && mkfs.vfat " + image.string() +
                           " >/dev/null && fusefat -o rw+ " + image.string() + " " +
                           stick.string() + " >/dev/null";
  ASSERT_EQ(0, std::system(make.c_str()));
  writeText(stick / "Game.exe", "");
  fs::create_directory(stick / "www");
  for (const char* files : {"new", "replaced"}) {
    Outcome run = runIn(stick, LEVEL_INSTALLER);
    EXPECT_EQ(kSuccess, masked(run.output)) << files << " files";
  }
  Disk expected = installedFrom(LEVEL_PATCH);
  expected.merge(Disk{{"Game.exe", ""}, {"www", "/"}});
  EXPECT_EQ(expected, diskOf(stick));
  EXPECT_EQ(0, std::system(("umount " + stick.string()).c_str()));
}

// A user made for the test, removed with it.
class SecondUser {
 public:
  SecondUser() {
    const std::string command =
        "useradd --system --no-create-home --shell /usr/sbin/nologin " + name_ + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    if (const passwd* entry = getpwnam(name_.c_str())) id_ = entry->pw_uid, group_ = entry->pw_gid;
  }
  ~SecondUser() {
    if (id_ >= 0) (void)!std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
  }
  long long id() const { return id_; }
  long long group() const { return group_; }

 private:
  std::string name_ = "installer-test-" + std::to_string(getpid());
  long long id_ = -1, group_ = -1;
};

class GameOfAnotherUser : public GameFolder {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a second user";
    ASSERT_GE(user.id(), 0) << "useradd failed";
    GameFolder::SetUp();
    fs::permissions(temp.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::copy_file(LEVEL_INSTALLER, installer);
    // Readable too: an error record's stack is read from the program's own file.
    fs::permissions(installer, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  }

  Outcome runAsUser() {
    return runIn(game, installer, Launch{.user = user.id(), .group = user.group()});
  }

  uid_t ownerOf(const char* path) const {
    struct stat status {};
    stat((game / path).c_str(), &status);
    return status.st_uid;
  }

  SecondUser user;
  fs::path installer = temp.path() / "level_installer";
};

// A folder the user may not write, holding the user's own files: each file is written in place.
// A file that is not there yet cannot be made, and the record says so.
TEST_F(GameOfAnotherUser, WritesInPlaceInAFolderThatRefusesNewNames) {
  ASSERT_EQ(0, runIn(game, installer).exitCode);
  for (const auto& entry : fs::directory_iterator(game)) {
    if (entry.path().extension() == ".txt") writeText(entry.path(), "old");
  }
  ASSERT_EQ(0,
            std::system(("chown -R " + std::to_string(user.id()) + " " + game.string()).c_str()));
  fs::permissions(game, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  Outcome inPlace = runAsUser();
  EXPECT_EQ(kSuccess, masked(inPlace.output));
  EXPECT_EQ(installedOver(LEVEL_PATCH), diskOf(game));

  fs::remove(game / "f12.txt");
  Outcome refused = runAsUser();
  EXPECT_EQ(failedAt("Failed to write patch file: f12.txt open f12.txt: Permission denied", 1),
            shown(refused.output));
  EXPECT_EQ(1, refused.exitCode);
  EXPECT_EQ(Disk{}, hiddenEntries(diskOf(game)));
}

// An installer that its user may run but not read (mode 0711): it cannot check its own file, and
// says so with the system's reason, not as a damaged download that another download would mend.
TEST_F(GameOfAnotherUser, SaysWhyItCannotReadItsOwnFile) {
  fs::permissions(installer, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  Outcome run = runAsUser();
  EXPECT_EQ(error("open " + installer.string() + ": Permission denied ") + kPrompt,
            masked(run.output));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(before, diskOf(game));
}

// A sticky folder (as /tmp is) with another user's writable file: it may be written, not
// replaced, so it is written in place and stays that user's.
TEST_F(GameOfAnotherUser, WritesInPlaceAnotherUsersFileInAStickyFolder) {
  fs::permissions(game, fs::perms::all | fs::perms::sticky_bit);
  writeText(game / "f05.txt", "old");
  fs::permissions(game / "f05.txt", fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read | fs::perms::group_write |
                                        fs::perms::others_read | fs::perms::others_write);
  Outcome run = runAsUser();
  EXPECT_EQ(kSuccess, masked(run.output));
  EXPECT_EQ(installedOver(LEVEL_PATCH), diskOf(game));
  EXPECT_EQ(0u, ownerOf("f05.txt"));
  EXPECT_EQ(static_cast<uid_t>(user.id()), ownerOf("f04.txt"));
}

// A file its user may not write (mode 0444) is still replaced: by a rename where the folder takes
// new names, in place where it refuses them, given write permission for the open alone. Either
// way it stays read-only; where the install stops at a later file, it is as it was.
TEST_F(GameOfAnotherUser, ReplacesAReadOnlyFileAndKeepsItReadOnly) {
  auto modeOf = [&](const char* name) {
    struct stat status {};
    stat((game / name).c_str(), &status);
    return status.st_mode & 07777u;
  };
  struct Case {
    bool folderRefusesNames, laterFails;
  } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const Case& c : cases) {
    fs::remove_all(game);
    GameFolder::SetUp();
    ASSERT_EQ(0, runIn(game, installer).exitCode);
    for (const auto& entry : fs::directory_iterator(game)) {
      if (entry.path().extension() == ".txt") writeText(entry.path(), "old");
    }
    if (c.laterFails) {
      fs::remove(game / "f10.txt");
      fs::create_directory(game / "f10.txt");
    }
    const std::string user = std::to_string(this->user.id());
    ASSERT_EQ(0, std::system(("chown -R " + user + " " + game.string()).c_str()));
    fs::permissions(game / "f05.txt", fs::perms(0444));
    if (c.folderRefusesNames) fs::permissions(game, fs::perms(0555));
    Outcome run = runAsUser();
    const std::string what = std::string(c.folderRefusesNames ? "in place" : "renamed") +
                             (c.laterFails ? ", a later file failing" : "");
    EXPECT_EQ(c.laterFails ? 1 : 0, run.exitCode) << what << ": " << run.output;
    EXPECT_EQ(c.laterFails ? "old" : "file 05\n", contentsOf(game / "f05.txt")) << what;
    EXPECT_EQ(0444u, modeOf("f05.txt")) << what;
    fs::permissions(game, fs::perms(0755));
  }
}

// A file system of its own, as small as a nearly full disk: a tmpfs, unmounted with the test.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, const char* size) : at_(at) {
    fs::create_directory(at);
    const std::string mount =
        "mount -t tmpfs -o size=" + std::string(size) + " tmpfs " + at.string();
    mounted_ = std::system(mount.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) (void)!std::system(("umount " + at_.string()).c_str());
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// The disk fills while the files of folders that refuse new names are written in place, each
// over the old one: the room of every one is reserved before the first is changed, so the game
// keeps all of its files as they were.
TEST_F(GameOfAnotherUser, KeepsEveryFileWhenTheDiskFillsWhileWritingInPlace) {
  SmallDisk disk(temp.path() / "disk", "2m");
  if (!disk.mounted()) GTEST_SKIP() << "needs to mount a tmpfs";
  const fs::path small = temp.path() / "disk" / "game", sample = temp.path() / "sample_installer";
  fs::copy_file(SAMPLE_INSTALLER, sample);
  fs::permissions(sample, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(small / "www");
  writeText(small / "Game.exe", "");
  for (const auto& [path, contents] : installedFrom(SAMPLE_PATCH)) {
    if (contents == "/") fs::create_directories(small / pathOf(path));
    if (contents != "/") writeText(small / pathOf(path), "old");
  }
  const std::string user = std::to_string(this->user.id());
  ASSERT_EQ(0, std::system(("chown -R " + user + " " + small.string()).c_str()));
  ASSERT_EQ(0, std::system(("find " + small.string() + " -type d -exec chmod 0555 {} +").c_str()));
  const Disk old = diskOf(small);
  Outcome run = runIn(small, sample, Launch{.user = this->user.id(), .group = this->user.group()});
  EXPECT_NE(std::string::npos, run.output.find("No space left on device")) << run.output;
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(summed(old), summed(diskOf(small)));
  ASSERT_EQ(0, std::system(("chmod -R u+w " + small.string()).c_str()));
}

// The order files and folders come into being, from a trace of the successful mkdir and rename
// calls: a folder's whole subtree where it stands among its siblings. Folders are made as the
// files are written beside their destinations, and the files are renamed in place afterwards, in
// the same order.
TEST_F(GameFolder, WritesDepthFirstInListingOrder) {
  if (!fs::exists(kStrace)) GTEST_SKIP() << "needs strace";
  const fs::path trace = temp.path() / "trace";
  Outcome run = runIn(
      game, kStrace,
      underStrace(WALK_INSTALLER, {"-e", "trace=mkdir,mkdirat,rename,renameat,renameat2"}, trace));
  ASSERT_EQ(kSuccess, masked(run.output));
  std::vector<std::string> made;
  std::ifstream in(trace);
  static const std::regex call(R"re(^\d+ +(mkdir|rename)\w*\(.*"([^"]*)".*\) += 0$)re");
  for (std::string line; std::getline(in, line);) {
    std::smatch found;
    if (!std::regex_match(line, found, call)) continue;
    made.push_back((found[1] == "mkdir" ? "folder " : "") + found[2].str());
  }
  const std::vector<std::string> expected = {
      "folder %41",       "folder a",  "folder dir",         "folder dir/sub", "%41/x.txt",
      "A b.txt",          "a/b.txt",   "100%.txt",           "a.txt",          "dir/inner.txt",
      "dir/sub/deep.txt", "empty.txt", "\\347\\265\\202.txt"};
  EXPECT_EQ(expected, made);
}

// Once every file is written, and before the first rename, what was written is flushed to the
// disk: a rename that reached the disk before the contents would leave an empty file after a
// power cut on a file system that does not order the two.
TEST_F(GameFolder, FlushesWhatItWroteBeforeTheFirstRename) {
  if (!fs::exists(kStrace)) GTEST_SKIP() << "needs strace";
  const fs::path trace = temp.path() / "trace";
  Outcome run =
      runIn(game, kStrace,
            underStrace(WALK_INSTALLER,
                        {"-e", "trace=write,close,syncfs,rename,renameat,renameat2"}, trace));
  ASSERT_EQ(kSuccess, masked(run.output));
  std::vector<std::string> calls;
  std::ifstream in(trace);
  static const std::regex call(R"re(^\d+ +(\w+)\(.*)re");
  for (std::string line; std::getline(in, line);) {
    std::smatch found;
    if (std::regex_match(line, found, call)) calls.push_back(found[1]);
  }
  const auto flush = std::find(calls.begin(), calls.end(), "syncfs");
  const auto firstRename = std::find_if(
      calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("rename"); });
  ASSERT_NE(calls.end(), flush);
  EXPECT_LT(flush, firstRename);
  // Between the flush and the renames nothing is written.
  EXPECT_TRUE(
      std::all_of(flush + 1, firstRename, [](const std::string& c) { return c == "close"; }));
  EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "syncfs"));
}

// A player's double click twice: two installers started together in one folder, one held at
// its first mkdir for a second, after it saw the folder missing, while the other makes it. Only
// one works in the folder at a time, the other waiting; both succeed.
TEST_F(GameFolder, TwoInstallersAtOnceBothSucceed) {
  if (!fs::exists(kStrace)) GTEST_SKIP() << "needs strace";
  auto held = std::async(std::launch::async, [&] {
    return runIn(game, kStrace,
                 underStrace(WALK_INSTALLER, {"-e", "inject=mkdir:delay_enter=1000000:when=1"}));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Outcome other = runIn(game, WALK_INSTALLER);
  Outcome first = held.get();
  const std::string waited =
      info("Another installer is running in this game folder: waiting for it to finish.") +
      kSuccess;
  for (const Outcome& run : {first, other}) {
    EXPECT_TRUE(masked(run.output) == kSuccess || masked(run.output) == waited) << run.output;
    EXPECT_EQ(0, run.exitCode);
  }
  EXPECT_EQ(installedOver(WALK_PATCH), diskOf(game));
}

}  // namespace
}  // namespace installer::harness
