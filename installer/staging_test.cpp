#include "installer/staging.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>

#include "common/payload/bytes_hash.h"
#include "common/run_files.h"
#include "tests/harness/files.h"

namespace installer {
namespace {

namespace fs = std::filesystem;

// The installer's file, as far as these tests need one: the texts they write, back to back, read
// through a reader that may change a byte on the way, as a damaged download would.
class Contents {
 public:
  FileContents add(std::string_view text) {
    FileContents contents{bytes_.size(), text.size(), hashBytes(text.data(), text.size())};
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return contents;
  }
  void damageAt(std::uint64_t offset) { damaged_ = offset; }
  ContentsReader reader() {
    auto read = [this](std::uint64_t offset, std::span<unsigned char> into) -> Result<> {
      if (offset > bytes_.size() || into.size() > bytes_.size() - offset) return fail("too far");
      std::memcpy(into.data(), bytes_.data() + offset, into.size());
      if (damaged_ >= offset && damaged_ < offset + into.size()) into[damaged_ - offset] ^= 1;
      return {};
    };
    return ContentsReader(read, storedOnly_);
  }

 private:
  const PatchTree storedOnly_;  // the texts are stored as they are
  std::vector<unsigned char> bytes_;
  std::uint64_t damaged_ = ~0ull;
};

// A fresh folder for each test; every file a test leaves in it is checked.
class ReplaceFile : public ::testing::Test {
 protected:
  // One file staged and put in place, as the installer does it for a patch of one file.
  Result<> replaceFile(const std::string& destination, std::string_view text) {
    Staging staging(contents.reader());
    staging.begin();
    auto added = staging.add(destination, "stored", contents.add(text));
    if (!added) {
      staging.abandon();
      return std::unexpected(added.error().error);
    }
    auto committed = staging.commit();
    staging.end();
    if (!committed) return std::unexpected(committed.error().error);
    return {};
  }

  // The folder is the game folder: a run's marker goes into the working directory.
  void SetUp() override {
    previous = fs::current_path();
    fs::current_path(folder);
  }
  void TearDown() override { fs::current_path(previous); }

  std::string path(const std::string& name) const { return (folder / name).string(); }

  void write(const std::string& name, const std::string& text, unsigned mode) const {
    harness::writeText(folder / name, text);
    chmod(path(name).c_str(), mode);
  }

  // Every entry of the folder with its contents ("/" for a folder) and permission bits.
  std::map<std::string, std::string> entries() const {
    harness::Disk found = harness::diskOf(folder);
    for (auto& [name, contents] : found) {
      struct stat status;
      stat(path(name).c_str(), &status);
      char mode[8];
      std::snprintf(mode, sizeof mode, " %04o", status.st_mode & 07777u);
      contents += mode;
    }
    return found;
  }

  const harness::TempFolder temp;
  const fs::path folder = temp.path();
  fs::path previous;
  Contents contents;
};

TEST_F(ReplaceFile, WritesANewFileWithMode0644) {
  ASSERT_TRUE(replaceFile(path("new.txt"), "new"));
  EXPECT_EQ((std::map<std::string, std::string>{{"new.txt", "new 0644"}}), entries());
}

TEST_F(ReplaceFile, ReplacesAFileAndKeepsItsPermissions) {
  for (unsigned mode : {0600u, 0755u, 0666u}) {
    write("old.txt", "old contents, longer than the new", mode);
    ASSERT_TRUE(replaceFile(path("old.txt"), "new"));
    char expected[16];
    std::snprintf(expected, sizeof expected, "new %04o", mode);
    EXPECT_EQ((std::map<std::string, std::string>{{"old.txt", expected}}), entries());
  }
}

TEST_F(ReplaceFile, KeepsTheOwnerOfAReplacedFile) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  write("owned.txt", "old", 0644);
  ASSERT_EQ(0, chown(path("owned.txt").c_str(), 1234, 5678));
  ASSERT_TRUE(replaceFile(path("owned.txt"), "new"));
  struct stat status;
  ASSERT_EQ(0, stat(path("owned.txt").c_str(), &status));
  EXPECT_EQ(1234u, status.st_uid);
  EXPECT_EQ(5678u, status.st_gid);
}

TEST_F(ReplaceFile, LeavesTheDiskAsItWasWhenItCannotWrite) {
  fs::create_directory(folder / "folder.txt");
  auto intoFolder = replaceFile(path("folder.txt"), "new");
  ASSERT_FALSE(intoFolder);
  EXPECT_EQ("open " + path("folder.txt") + ": Is a directory", intoFolder.error().message());

  write("file", "a file", 0644);
  auto fileAsFolder = replaceFile(path("file/x.txt"), "new");
  ASSERT_FALSE(fileAsFolder);
  EXPECT_EQ("mkdir " + path("file") + ": File exists", fileAsFolder.error().message());

  EXPECT_EQ((std::map<std::string, std::string>{{"folder.txt", "/ 0755"}, {"file", "a file 0644"}}),
            entries());
}

TEST_F(ReplaceFile, WritesNamesAsLongAsTheSystemAllows) {
  std::string longest(255, 'x');
  std::string longestUtf8 = std::string(3, 'x') + [] {
    std::string s;
    for (int i = 0; i < 84; ++i) s += "\xE4\xB8\xAD";  // 中, three bytes
    return s;
  }();
  for (const std::string& name : {longest, longestUtf8}) {
    ASSERT_TRUE(replaceFile(path(name), "long"));
    EXPECT_EQ((std::map<std::string, std::string>{{name, "long 0644"}}), entries());
    fs::remove(folder / name);
  }
}

// A link at the destination is replaced like a missing file: its target, wherever it is, keeps
// its contents and mode, and the new file is the writer's, with a new file's mode.
TEST_F(ReplaceFile, ReplacesLinksInsteadOfWritingThroughThem) {
  const fs::path outside = folder.string() + "-outside";
  fs::create_directory(outside);
  harness::writeText(outside / "target.txt", "outside");
  chmod((outside / "target.txt").c_str(), 0600);
  struct stat devNullBefore;
  ASSERT_EQ(0, stat("/dev/null", &devNullBefore));
  fs::create_symlink(outside / "target.txt", folder / "symlink.txt");
  fs::create_symlink("/dev/null", folder / "null.txt");
  fs::create_hard_link(outside / "target.txt", folder / "hardlink.txt");
  for (const char* name : {"symlink.txt", "null.txt", "hardlink.txt"}) {
    ASSERT_TRUE(replaceFile(path(name), "new")) << name;
  }
  EXPECT_EQ(
      (std::map<std::string, std::string>{
          {"symlink.txt", "new 0644"}, {"null.txt", "new 0644"}, {"hardlink.txt", "new 0600"}}),
      entries());
  EXPECT_EQ("outside", harness::contentsOf(outside / "target.txt"));
  struct stat status;
  ASSERT_EQ(0, stat((outside / "target.txt").c_str(), &status));
  EXPECT_EQ(0600u, status.st_mode & 07777u);
  EXPECT_EQ(1u, status.st_nlink);
  ASSERT_EQ(0, stat("/dev/null", &status));
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  EXPECT_EQ(devNullBefore.st_mode, status.st_mode);
  fs::remove_all(outside);
}

// Only what a run cut short left beside this very file goes: the installer's own pattern for its
// name, and not while the run it names holds its marker. A marker no run holds goes too.
TEST_F(ReplaceFile, RemovesTemporaryFilesAnEarlierRunLeft) {
  const char* stale = ".old.txt.0123456789abcdef.tmp";
  const char* held = ".old.txt.fedcba9876543210.tmp";
  const std::string heldMarker = runMarkerName(0xfedcba98), deadMarker = runMarkerName(1);
  const char* others[] = {".old.txt.0123456789ABCDEF.tmp", ".old.txt.tmp",
                          ".other.txt.0123456789abcdef.tmp", "old.txt.0123456789abcdef.tmp"};
  write(stale, "stale", 0600);
  write(held, "held", 0600);
  write(heldMarker, "", 0644);
  write(deadMarker, "", 0644);
  for (const char* other : others) write(other, "other", 0600);
  int holder = open(path(heldMarker).c_str(), O_RDONLY);
  ASSERT_EQ(0, flock(holder, LOCK_EX));
  ASSERT_TRUE(replaceFile(path("old.txt"), "new"));
  close(holder);
  std::map<std::string, std::string> expected{
      {"old.txt", "new 0644"}, {held, "held 0600"}, {heldMarker, " 0644"}};
  for (const char* other : others) expected[other] = "other 0600";
  EXPECT_EQ(expected, entries());
}

// Until commit, the game's files are as they were: the new ones wait beside them, and abandoning
// the run removes them and the folders made for them.
TEST_F(ReplaceFile, ReplacesNothingUntilCommitted) {
  write("a.txt", "old", 0644);
  const auto before = entries();
  for (bool committed : {false, true}) {
    Staging staging(contents.reader());
    staging.begin();
    ASSERT_TRUE(staging.add(path("a.txt"), "a.txt", contents.add("new a")));
    ASSERT_TRUE(staging.add(path("new/deeper/b.txt"), "b.txt", contents.add("new b")));
    auto waiting = entries();
    EXPECT_EQ("old 0644", waiting["a.txt"]);
    EXPECT_EQ(0u, waiting.count("new/deeper/b.txt"));
    EXPECT_EQ(1u, std::count_if(waiting.begin(), waiting.end(), [](const auto& entry) {
                return entry.first.starts_with("new/deeper/.b.txt.");
              }));
    if (!committed) {
      staging.abandon();
      EXPECT_EQ(before, entries());
      continue;
    }
    ASSERT_TRUE(staging.commit());
    staging.end();
    EXPECT_EQ((std::map<std::string, std::string>{{"a.txt", "new a 0644"},
                                                  {"new", "/ 0755"},
                                                  {"new/deeper", "/ 0755"},
                                                  {"new/deeper/b.txt", "new b 0644"}}),
              entries());
  }
}

// The contents are checked as they are read, past the first piece too: a changed byte is a
// damaged installer, and what was written for it goes.
TEST_F(ReplaceFile, ChecksTheContentsAsItReadsThem) {
  write("a.txt", "old", 0644);
  const auto before = entries();
  std::string large(200000, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 251);
  Staging staging(contents.reader());
  staging.begin();
  ASSERT_TRUE(staging.add(path("a.txt"), "a.txt", contents.add("new")));
  const FileContents stored = contents.add(large);
  contents.damageAt(stored.offset + 150000);
  auto added = staging.add(path("large.bin"), "large.bin", stored);
  ASSERT_FALSE(added);
  EXPECT_EQ(StagingFailure::Kind::Damaged, added.error().kind);
  staging.abandon();
  EXPECT_EQ(before, entries());
}

// Each piece is told as it goes into its file, by its size, so that the pieces add up to the
// patch's size; putting the files in place writes none.
TEST_F(ReplaceFile, TellsTheSizeOfEachPieceItWrites) {
  std::vector<std::uint64_t> pieces;
  Staging staging(contents.reader(), [&](std::uint64_t bytes) { pieces.push_back(bytes); });
  staging.begin();
  ASSERT_TRUE(staging.add(path("large.bin"), "large.bin", contents.add(std::string(200000, 'x'))));
  ASSERT_TRUE(staging.add(path("empty.txt"), "empty.txt", contents.add("")));
  ASSERT_TRUE(staging.add(path("small.txt"), "small.txt", contents.add("abc")));
  const std::vector<std::uint64_t> written{65536, 65536, 65536, 3392, 3};
  EXPECT_EQ(written, pieces);
  ASSERT_TRUE(staging.commit());
  staging.end();
  EXPECT_EQ(written, pieces);
}

// A file that cannot be renamed in place at the end (here a folder made in its place meanwhile):
// the files before it are in place, the failure names it, and nothing is left of the rest.
TEST_F(ReplaceFile, StopsAtAFileThatCannotBePutInPlace) {
  Staging staging(contents.reader());
  staging.begin();
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    ASSERT_TRUE(staging.add(path(name), name, contents.add(name)));
  }
  fs::create_directories(folder / "b.txt" / "inside");
  auto committed = staging.commit();
  staging.end();
  ASSERT_FALSE(committed);
  EXPECT_EQ("b.txt", committed.error().stored);
  EXPECT_EQ("rename " + path("b.txt") + ": Is a directory", committed.error().error.message());
  EXPECT_EQ((std::map<std::string, std::string>{
                {"a.txt", "a.txt 0644"}, {"b.txt", "/ 0755"}, {"b.txt/inside", "/ 0755"}}),
            entries());
}

// An interruption while the files are written: every temporary file goes, the folders made for
// them too, and the process ends as the signal ends it.
TEST_F(ReplaceFile, RemovesEverythingItWroteWhenInterrupted) {
  write("a.txt", "old", 0644);
  const auto before = entries();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Staging staging(contents.reader());
        staging.begin();
        (void)staging.add(path("a.txt"), "a.txt", contents.add("new"));
        (void)staging.add(path("new/b.txt"), "b.txt", contents.add("b"));
        raise(SIGINT);
        (void)staging.add(path("c.txt"), "c.txt", contents.add("c"));
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
  EXPECT_EQ(before, entries());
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
    EXPECT_EQ(c.matches, temporaryTagOf(c.candidate, c.name).has_value()) << c.candidate;
  }
}

}  // namespace
}  // namespace installer
