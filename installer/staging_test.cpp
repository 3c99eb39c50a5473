#include "replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace installer {
namespace {

namespace fs = std::filesystem;

std::span<const char> bytesOf(std::string_view text) { return {text.data(), text.size()}; }

// A fresh folder for each test; every file a test leaves in it is checked.
class ReplaceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "replace-test-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    folder = pattern;
  }
  void TearDown() override { fs::remove_all(folder); }

  std::string path(const std::string& name) const { return (folder / name).string(); }

  void write(const std::string& name, const std::string& text, unsigned mode) const {
    std::ofstream(folder / name, std::ios::binary) << text;
    chmod(path(name).c_str(), mode);
  }

  // Every entry of the folder with its contents ("/" for a folder) and permission bits.
  std::map<std::string, std::string> entries() const {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      struct stat status;
      stat(entry.path().c_str(), &status);
      std::ifstream in(entry.path(), std::ios::binary);
      std::string contents =
          entry.is_directory() ? "/" : std::string(std::istreambuf_iterator<char>(in), {});
      char mode[8];
      std::snprintf(mode, sizeof mode, " %04o", status.st_mode & 07777u);
      found[fs::relative(entry.path(), folder).string()] = contents + mode;
    }
    return found;
  }

  fs::path folder;
};

TEST_F(ReplaceFile, WritesANewFileWithMode0644) {
  ASSERT_TRUE(replaceFile(path("new.txt"), bytesOf("new")));
  EXPECT_EQ((std::map<std::string, std::string>{{"new.txt", "new 0644"}}), entries());
}

TEST_F(ReplaceFile, ReplacesAFileAndKeepsItsPermissions) {
  for (unsigned mode : {0600u, 0755u, 0666u}) {
    write("old.txt", "old contents, longer than the new", mode);
    ASSERT_TRUE(replaceFile(path("old.txt"), bytesOf("new")));
    char expected[16];
    std::snprintf(expected, sizeof expected, "new %04o", mode);
    EXPECT_EQ((std::map<std::string, std::string>{{"old.txt", expected}}), entries());
  }
}

TEST_F(ReplaceFile, KeepsTheOwnerOfAReplacedFile) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  write("owned.txt", "old", 0644);
  ASSERT_EQ(0, chown(path("owned.txt").c_str(), 1234, 5678));
  ASSERT_TRUE(replaceFile(path("owned.txt"), bytesOf("new")));
  struct stat status;
  ASSERT_EQ(0, stat(path("owned.txt").c_str(), &status));
  EXPECT_EQ(1234u, status.st_uid);
  EXPECT_EQ(5678u, status.st_gid);
}

TEST_F(ReplaceFile, LeavesTheDiskAsItWasWhenItCannotWrite) {
  fs::create_directory(folder / "folder.txt");
  auto intoFolder = replaceFile(path("folder.txt"), bytesOf("new"));
  ASSERT_FALSE(intoFolder);
  EXPECT_EQ("open " + path("folder.txt") + ": Is a directory", intoFolder.error().message());

  auto noParent = replaceFile(path("missing/x.txt"), bytesOf("new"));
  ASSERT_FALSE(noParent);
  EXPECT_EQ("open " + path("missing/x.txt") + ": No such file or directory",
            noParent.error().message());

  EXPECT_EQ((std::map<std::string, std::string>{{"folder.txt", "/ 0755"}}), entries());
}

TEST_F(ReplaceFile, WritesNamesAsLongAsTheSystemAllows) {
  std::string longest(255, 'x');
  std::string longestUtf8 = std::string(3, 'x') + [] {
    std::string s;
    for (int i = 0; i < 84; ++i) s += "\xE4\xB8\xAD";  // 中, three bytes
    return s;
  }();
  for (const std::string& name : {longest, longestUtf8}) {
    ASSERT_TRUE(replaceFile(path(name), bytesOf("long")));
    EXPECT_EQ((std::map<std::string, std::string>{{name, "long 0644"}}), entries());
    fs::remove(folder / name);
  }
}

// A link at the destination is replaced like a missing file: its target, wherever it is, keeps
// its contents and mode, and the new file is the writer's, with a new file's mode.
TEST_F(ReplaceFile, ReplacesLinksInsteadOfWritingThroughThem) {
  const fs::path outside = folder.string() + "-outside";
  fs::create_directory(outside);
  std::ofstream(outside / "target.txt", std::ios::binary) << "outside";
  chmod((outside / "target.txt").c_str(), 0600);
  struct stat devNullBefore;
  ASSERT_EQ(0, stat("/dev/null", &devNullBefore));
  fs::create_symlink(outside / "target.txt", folder / "symlink.txt");
  fs::create_symlink("/dev/null", folder / "null.txt");
  fs::create_hard_link(outside / "target.txt", folder / "hardlink.txt");
  for (const char* name : {"symlink.txt", "null.txt", "hardlink.txt"}) {
    ASSERT_TRUE(replaceFile(path(name), bytesOf("new"))) << name;
  }
  EXPECT_EQ(
      (std::map<std::string, std::string>{
          {"symlink.txt", "new 0644"}, {"null.txt", "new 0644"}, {"hardlink.txt", "new 0600"}}),
      entries());
  std::ifstream target(outside / "target.txt", std::ios::binary);
  EXPECT_EQ("outside", std::string(std::istreambuf_iterator<char>(target), {}));
  struct stat status;
  ASSERT_EQ(0, stat((outside / "target.txt").c_str(), &status));
  EXPECT_EQ(0600u, status.st_mode & 07777u);
  EXPECT_EQ(1u, status.st_nlink);
  ASSERT_EQ(0, stat("/dev/null", &status));
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  EXPECT_EQ(devNullBefore.st_mode, status.st_mode);
  fs::remove_all(outside);
}

// Only what an earlier run left beside this very file goes: the installer's own pattern for its
// name, and not while another run holds it.
TEST_F(ReplaceFile, RemovesTemporaryFilesAnEarlierRunLeft) {
  const char* stale = ".old.txt.0123456789abcdef.tmp";
  const char* held = ".old.txt.fedcba9876543210.tmp";
  const char* others[] = {".old.txt.0123456789ABCDEF.tmp", ".old.txt.tmp",
                          ".other.txt.0123456789abcdef.tmp", "old.txt.0123456789abcdef.tmp"};
  write(stale, "stale", 0600);
  write(held, "held", 0600);
  for (const char* other : others) write(other, "other", 0600);
  int holder = open(path(held).c_str(), O_RDONLY);
  ASSERT_EQ(0, flock(holder, LOCK_EX));
  ASSERT_TRUE(replaceFile(path("old.txt"), bytesOf("new")));
  close(holder);
  std::map<std::string, std::string> expected{{"old.txt", "new 0644"}, {held, "held 0600"}};
  for (const char* other : others) expected[other] = "other 0600";
  EXPECT_EQ(expected, entries());
}

TEST(TemporaryName, IsHiddenTaggedAndShortEnough) {
  std::string chinese;
  for (int i = 0; i < 70; ++i) chinese += "\xE4\xB8\xAD";  // 210 bytes
  struct Case {
    std::string name;
    unsigned long long tag;
    std::string expected;
  } cases[] = {
      {"System.json", 0xff, ".System.json.00000000000000ff.tmp"},
      {std::string(255, 'x'), 0x0123456789abcdef,
       "." + std::string(200, 'x') + ".0123456789abcdef.tmp"},
      {chinese, 1, "." + chinese.substr(0, 198) + ".0000000000000001.tmp"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, temporaryName(c.name, c.tag));
}

TEST(TemporaryName, IsRecognisedWithAnyTagAndNothingElse) {
  const std::string longName(255, 'x');
  struct Case {
    std::string candidate, name;
    bool matches;
  } cases[] = {
      {".a.txt.0123456789abcdef.tmp", "a.txt", true},
      {"." + std::string(200, 'x') + ".00000000000000ff.tmp", longName, true},
      {".a.txt.0123456789ABCDEF.tmp", "a.txt", false},
      {".a.txt.0123456789abcde.tmp", "a.txt", false},
      {".a.txt.0123456789abcdef0.tmp", "a.txt", false},
      {".a.txt.0123456789abcdeg.tmp", "a.txt", false},
      {".a.txt.0123456789abcdef.tmp.bak", "a.txt", false},
      {"a.txt.0123456789abcdef.tmp", "a.txt", false},
      {".b.txt.0123456789abcdef.tmp", "a.txt", false},
      {".xa.txt.0123456789abcdef.tmp", "a.txt", false},
      {".a.txt", "a.txt", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.matches, isTemporaryNameOf(c.candidate, c.name)) << c.candidate;
  }
}

}  // namespace
}  // namespace installer
