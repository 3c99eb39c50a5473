#include "tree/tree.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "platform.h"
#include "tree/payload_writer.h"
#include "tree/walk.h"

namespace installer {
namespace {

constexpr std::uint64_t kStubSize = 32;  // stands in for the stub: the payload follows it

// The tests/fixtures/walk tree as the packing tool appends it to a stub.
const std::vector<unsigned char>& packedWalk() {
  static const std::vector<unsigned char> file = [] {
    auto walk = packing::walkPatch(std::u8string_view(WALK_PATCH));
    auto bytes = packing::packedBytes(std::vector<char>(kStubSize, 'S'), walk);
    if (!bytes) std::abort();
    return *bytes;
  }();
  return file;
}

const PatchTree walkTree = *appendedTree(packedWalk());

std::string listing(std::string_view path) {
  auto entries = walkTree.listDir(path);
  if (!entries) return "error: " + entries.error().message();
  std::string text;
  for (const TreeEntry& entry : *entries) text += entry.name + (entry.isDir ? "/ " : " ");
  return text;
}

TEST(PatchTree, ListsChildrenInByteOrder) {
  struct Case {
    const char* path;
    std::string expected;
  } cases[] = {
      {".", "patch/ "},
      {"patch", "%41/ %41+b.txt %61%2Fb.txt 100%.txt a.txt dir/ empty.txt \xE7\xB5\x82.txt "},
      {"patch/dir", "inner.txt sub/ "},
      {"patch/dir/sub", "deep.txt "},
      {"patch/%41", "x.txt "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, listing(c.path)) << c.path;
}

// Siblings whose order depends on letter case: byte order puts every capital before every
// small letter, digits and '%' before both, and non-ASCII after them all; the lookups, a binary
// search, rely on exactly that order. (A Windows file system cannot hold such siblings.)
#ifndef _WIN32
TEST(PatchTree, ListsAndFindsSiblingsThatDifferByCaseInByteOrder) {
  namespace fs = std::filesystem;
  const fs::path folder =
      fs::temp_directory_path() / ("tree-test-" + std::to_string(std::random_device()()));
  const std::vector<std::string> names = {
      "a.txt", "A.txt",   "b.txt",        "B.txt",        "Z.txt",   "z.txt",  "_.txt",
      "1.txt", "%41.txt", "\xC3\xA9.txt", "\xC3\x89.txt", "D/x.txt", "d/y.txt"};
  for (const std::string& name : names) {
    fs::create_directories((folder / name).parent_path());
    std::ofstream(folder / name, std::ios::binary) << name;
  }
  auto walk = packing::walkPatch(folder);
  auto bytes = packing::packedBytes(std::vector<char>(kStubSize, 'S'), walk);
  fs::remove_all(folder);
  ASSERT_TRUE(bytes.has_value());
  const PatchTree tree = *appendedTree(*bytes);
  ASSERT_TRUE(tree.isIntact());
  auto listed = tree.listDir("patch");
  ASSERT_TRUE(listed.has_value());
  std::string order;
  for (const TreeEntry& entry : *listed) order += entry.name + (entry.isDir ? "/ " : " ");
  EXPECT_EQ(
      "%41.txt 1.txt A.txt B.txt D/ Z.txt _.txt a.txt b.txt d/ z.txt \xC3\x89.txt \xC3\xA9.txt ",
      order);
  for (const std::string& name : names) {
    auto read = tree.readFile("patch/" + name);
    ASSERT_TRUE(read.has_value()) << name;
    EXPECT_EQ(name, std::string(read->begin(), read->end()));
  }
}
#endif

TEST(PatchTree, LeavesOutLitterHiddenEntriesAndFoldersWithoutFiles) {
  for (const char* path :
       {"patch/.DS_Store", "patch/Thumbs.db", "patch/.hidden", "patch/nofiles"}) {
    EXPECT_EQ(std::string("error: open ") + path + ": file does not exist", listing(path));
  }
}

TEST(PatchTree, MatchesPathsExactly) {
  struct Case {
    const char* path;
    const char* listError;
    const char* readError;
  } cases[] = {
      {"patch/dir/", "open patch/dir/: file does not exist",
       "open patch/dir/: file does not exist"},
      {"patch/./dir", "open patch/./dir: file does not exist",
       "open patch/./dir: file does not exist"},
      {"patch/DIR", "open patch/DIR: file does not exist", "open patch/DIR: file does not exist"},
      {"Patch", "open Patch: file does not exist", "open Patch: file does not exist"},
      {"", "open : file does not exist", "open : file does not exist"},
      {"patch/a.txt/x", "open patch/a.txt/x: file does not exist",
       "open patch/a.txt/x: file does not exist"},
      {"patch/a.txt", "read patch/a.txt: not a directory", nullptr},
      {"patch/dir", nullptr, "read patch/dir: is a directory"},
      {".", nullptr, "read .: is a directory"},
  };
  for (const Case& c : cases) {
    auto listed = walkTree.listDir(c.path);
    auto read = walkTree.readFile(c.path);
    EXPECT_EQ(c.listError == nullptr, listed.has_value()) << c.path;
    EXPECT_EQ(c.readError == nullptr, read.has_value()) << c.path;
    if (c.listError && !listed) {
      EXPECT_EQ(c.listError, listed.error().message());
    }
    if (c.readError && !read) {
      EXPECT_EQ(c.readError, read.error().message());
    }
  }
}

// What a read hands back is the payload's own bytes, not a copy: the same view every time.
TEST(PatchTree, ReadsExactBytesWhereTheyLie) {
  auto first = walkTree.readFile("patch/dir/sub/deep.txt");
  auto second = walkTree.readFile("patch/dir/sub/deep.txt");
  ASSERT_TRUE(first && second);
  EXPECT_EQ("deep\n", std::string(first->begin(), first->end()));
  EXPECT_EQ(first->data(), second->data());
  EXPECT_EQ(first->size(), second->size());
  const auto* payload = reinterpret_cast<const char*>(packedWalk().data());
  EXPECT_TRUE(first->data() >= payload &&
              first->data() + first->size() <= payload + packedWalk().size());

  auto empty = walkTree.readFile("patch/empty.txt");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// The installer's payload lies in a read-only mapping of its own file, so a view into it cannot
// change the tree: a write through one ends the process.
TEST(PatchTree, LiesInPagesThatCannotBeWritten) {
  auto mapped = platform::mapExecutable();
  ASSERT_TRUE(mapped) << mapped.error().message();
  ASSERT_FALSE(mapped->empty());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(const_cast<volatile unsigned char&>((*mapped)[0]) = 0, "");
}

// A copy of an installer's file that a test may damage, and the tree read from it.
class PayloadCopy {
 public:
  PayloadCopy() : bytes_(packedWalk()) {}

  std::optional<PatchTree> tree() const { return appendedTree(bytes_); }

  PayloadTrailer& trailer() {
    return *reinterpret_cast<PayloadTrailer*>(bytes_.data() + bytes_.size() -
                                              sizeof(PayloadTrailer));
  }

  // The tree as the trailer tells, but over `extra` more bytes than it holds.
  PatchTree widened(std::uint64_t extra) {
    const PayloadTrailer t = trailer();
    return PatchTree(std::span(bytes_).subspan(t.payloadOffset, t.payloadSize + extra),
                     t.entryCount, t.checksum);
  }

  PackedEntry& entry(std::string_view name) {
    auto* entries = reinterpret_cast<PackedEntry*>(bytes_.data() + kStubSize);
    for (PackedEntry* e = entries;; ++e) {
      if (std::string_view(reinterpret_cast<const char*>(payload(e->nameOffset)), e->nameSize) ==
          name)
        return *e;
    }
  }

  unsigned char* payload(std::uint64_t offset) { return bytes_.data() + kStubSize + offset; }
  std::vector<unsigned char>& bytes() { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

TEST(PatchTree, FindsEveryDamageToWhatItHolds) {
  struct Case {
    const char* what;
    std::function<void(PayloadCopy&)> damage;
  } cases[] = {
      {"a file's byte",
       [](PayloadCopy& p) { *p.payload(p.entry("deep.txt").dataOffset + 2) ^= 1; }},
      {"a name's byte",
       [](PayloadCopy& p) { *p.payload(p.entry("inner.txt").nameOffset) ^= 0x20; }},
      {"a file's size", [](PayloadCopy& p) { p.entry("deep.txt").dataSize -= 1; }},
      {"a folder's children", [](PayloadCopy& p) { p.entry("dir").childCount -= 1; }},
      {"a kind", [](PayloadCopy& p) { p.entry("empty.txt").isDir = 1; }},
      {"an offset far outside", [](PayloadCopy& p) { p.entry("a.txt").dataOffset = 1ull << 60; }},
      {"a size far outside", [](PayloadCopy& p) { p.entry("a.txt").dataSize = ~0ull; }},
      {"the entry count", [](PayloadCopy& p) { p.trailer().entryCount ^= 0x40; }},
      {"the payload size, smaller", [](PayloadCopy& p) { p.trailer().payloadSize -= 1; }},
      {"the checksum", [](PayloadCopy& p) { p.trailer().checksum ^= 1; }},
  };
  EXPECT_TRUE(walkTree.isIntact());
  EXPECT_TRUE(PayloadCopy().tree()->isIntact());
  for (const Case& c : cases) {
    PayloadCopy copy;
    c.damage(copy);
    auto tree = copy.tree();
    EXPECT_FALSE(tree && tree->isIntact()) << c.what;
  }
  // A size that grows takes in bytes that follow the payload, which are all in place.
  PayloadCopy grown;
  EXPECT_TRUE(grown.widened(0).isIntact());
  EXPECT_FALSE(grown.widened(1).isIntact());
}

// The installer reads file contents through a reader of its own file rather than through the
// mapping: the check must see exactly what the reader hands back, piece by piece.
std::uint64_t contentBytesRead = 0;

bool readAsStored(std::span<const unsigned char> view, unsigned char* into) {
  std::memcpy(into, view.data(), view.size());
  contentBytesRead += view.size();
  return true;
}

// As stored, but with the byte 200,000 bytes into the contents changed: past the first piece.
bool readWithOneByteChanged(std::span<const unsigned char> view, unsigned char* into) {
  const std::uint64_t start = contentBytesRead;
  readAsStored(view, into);
  if (start <= 200000 && 200000 < contentBytesRead) into[200000 - start] ^= 1;
  return true;
}

bool readNothing(std::span<const unsigned char>, unsigned char*) { return false; }

TEST(PatchTree, ChecksTheContentsThatItsReaderHandsBack) {
  namespace fs = std::filesystem;
  const fs::path folder =
      fs::temp_directory_path() / ("tree-test-" + std::to_string(std::random_device()()));
  fs::create_directories(folder / "www");
  std::string large(300000, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 251);
  std::ofstream(folder / "www" / "large.bin", std::ios::binary) << large;
  std::ofstream(folder / "small.txt", std::ios::binary) << "small";
  auto walk = packing::walkPatch(folder);
  auto bytes = packing::packedBytes(std::vector<char>(kStubSize, 'S'), walk);
  fs::remove_all(folder);
  ASSERT_TRUE(bytes.has_value());
  const PatchTree tree = *appendedTree(*bytes);
  struct Case {
    const char* what;
    PatchTree::ViewReader reader;
    bool intact;
  } cases[] = {
      {"as stored", readAsStored, true},
      {"one byte changed past the first piece", readWithOneByteChanged, false},
      {"a read that fails", readNothing, false},
  };
  for (const Case& c : cases) {
    contentBytesRead = 0;
    EXPECT_EQ(c.intact, tree.isIntact(c.reader)) << c.what;
  }
  contentBytesRead = 0;
  ASSERT_TRUE(tree.isIntact(readAsStored));
  EXPECT_EQ(large.size() + 5, contentBytesRead) << "only the contents, each byte once";
}

// What the installer finds at its file's end: a trailer, or, when the file was cut short or
// never packed, nothing at all.
TEST(PatchTree, FindsThePayloadOnlyThroughAWholeTrailer) {
  struct Case {
    const char* what;
    std::function<void(PayloadCopy&)> change;
    bool found;
  } cases[] = {
      {"as packed", [](PayloadCopy&) {}, true},
      {"zero padding after it, as signing adds",
       [](PayloadCopy& p) { p.bytes().insert(p.bytes().end(), 7, 0); }, true},
      {"eight bytes of padding", [](PayloadCopy& p) { p.bytes().insert(p.bytes().end(), 8, 0); },
       false},
      {"other bytes after it", [](PayloadCopy& p) { p.bytes().push_back(1); }, false},
      {"cut short by a byte", [](PayloadCopy& p) { p.bytes().pop_back(); }, false},
      {"cut to the stub", [](PayloadCopy& p) { p.bytes().resize(kStubSize); }, false},
      {"nothing at all", [](PayloadCopy& p) { p.bytes().clear(); }, false},
      {"another version", [](PayloadCopy& p) { p.trailer().version = 2; }, false},
      {"a payload past the trailer", [](PayloadCopy& p) { p.trailer().payloadSize += 1 << 20; },
       false},
      {"an offset past the trailer", [](PayloadCopy& p) { p.trailer().payloadOffset = ~0ull; },
       false},
  };
  for (const Case& c : cases) {
    PayloadCopy copy;
    c.change(copy);
    EXPECT_EQ(c.found, copy.tree().has_value()) << c.what;
  }
}

// What a view into the mapping shows, a read of the file gives; a view elsewhere is refused.
TEST(PatchTree, ReadsItsOwnFileWhereTheMappingShowsIt) {
  auto file = platform::mapExecutable();
  ASSERT_TRUE(file.has_value()) << file.error().message();
  ASSERT_GT(file->size(), 10000u);
  const auto view = file->subspan(4093, 5000);  // across page boundaries
  std::vector<unsigned char> read(view.size());
  ASSERT_TRUE(platform::readMapped(view, read.data()));
  EXPECT_TRUE(std::equal(view.begin(), view.end(), read.begin()));
  EXPECT_FALSE(platform::readMapped(std::span(read), read.data()));
  EXPECT_FALSE(platform::readMapped({file->data() + file->size() - 10, 20}, read.data()));
}

// The installer's own file is mapped, not read: nothing copies the payload, and nothing can
// write to it.
TEST(PatchTree, MapsTheExecutableReadOnly) {
  auto file = platform::mapExecutable();
  ASSERT_TRUE(file.has_value()) << file.error().message();
  std::ifstream own(platform::executableFile(), std::ios::binary | std::ios::ate);
  EXPECT_EQ(static_cast<std::streamoff>(file->size()), static_cast<std::streamoff>(own.tellg()));
#ifdef _WIN32
  EXPECT_EQ(0, std::memcmp(file->data(), "MZ", 2));
  MEMORY_BASIC_INFORMATION region{};
  ASSERT_NE(0u, VirtualQuery(file->data(), &region, sizeof region));
  EXPECT_EQ(static_cast<DWORD>(PAGE_READONLY), region.Protect);
  EXPECT_EQ(static_cast<DWORD>(MEM_MAPPED), region.Type);
#else
  EXPECT_EQ(0, std::memcmp(file->data(),
                           "\x7F"
                           "ELF",
                           4));
  const auto address = reinterpret_cast<std::uintptr_t>(file->data());
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::uintptr_t low, high;
    char dash;
    std::string permissions, offset, device, inode, path;
    fields >> std::hex >> low >> dash >> high >> permissions >> offset >> device >> inode >> path;
    if (address < low || address >= high) continue;
    EXPECT_EQ('-', permissions[1]) << line;
    EXPECT_NE(std::string::npos, path.find("unit_tests")) << line;
    return;
  }
  FAIL() << "no mapping holds the file";
#endif
}

}  // namespace
}  // namespace installer
