#include "tree/tree.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

// Linked against the packed tests/fixtures/walk tree.
extern "C" {
extern const unsigned char patch_tree_base[];
extern const installer::PackedEntry patch_tree_entries[];
extern const std::uint64_t patch_tree_size;
}

namespace installer {
namespace {

std::string listing(std::string_view path) {
  auto entries = patchTree.listDir(path);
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
    auto listed = patchTree.listDir(c.path);
    auto read = patchTree.readFile(c.path);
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

TEST(PatchTree, ReadsExactBytesIntoIndependentBuffers) {
  auto first = patchTree.readFile("patch/dir/sub/deep.txt");
  auto second = patchTree.readFile("patch/dir/sub/deep.txt");
  ASSERT_TRUE(first && second);
  EXPECT_EQ("deep\n", std::string(first->begin(), first->end()));
  (*first)[0] = 'X';
  EXPECT_EQ("deep\n", std::string(second->begin(), second->end()));
  EXPECT_EQ("deep\n", std::string(patchTree.readFile("patch/dir/sub/deep.txt")->data(), 5));

  auto empty = patchTree.readFile("patch/empty.txt");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// A copy of the packed bytes that a test may damage, and the tree read from it.
class PayloadCopy {
 public:
  PayloadCopy() : bytes_(patch_tree_base, patch_tree_base + patch_tree_size) {}

  PatchTree tree() const {
    auto at = [&](const void* original) {
      return bytes_.data() + (static_cast<const unsigned char*>(original) - patch_tree_base);
    };
    // The count, size and checksum stand at the start of the payload, before the table.
    return PatchTree(bytes_.data(), reinterpret_cast<const PackedEntry*>(at(patch_tree_entries)),
                     reinterpret_cast<const std::uint64_t*>(bytes_.data()),
                     reinterpret_cast<const std::uint64_t*>(bytes_.data() + 8),
                     reinterpret_cast<const std::uint64_t*>(bytes_.data() + 16));
  }

  PackedEntry& entry(std::string_view name) {
    auto* entries = reinterpret_cast<PackedEntry*>(bytes_.data() + 24);
    for (PackedEntry* e = entries;; ++e) {
      if (std::string_view(reinterpret_cast<const char*>(bytes_.data() + e->nameOffset),
                           e->nameSize) == name)
        return *e;
    }
  }

  unsigned char& byte(std::uint64_t offset) { return bytes_[offset]; }

 private:
  std::vector<unsigned char> bytes_;
};

TEST(PatchTree, FindsEveryDamageToWhatItHolds) {
  struct Case {
    const char* what;
    std::function<void(PayloadCopy&)> damage;
  } cases[] = {
      {"a file's byte", [](PayloadCopy& p) { p.byte(p.entry("deep.txt").dataOffset + 2) ^= 1; }},
      {"a name's byte", [](PayloadCopy& p) { p.byte(p.entry("inner.txt").nameOffset) ^= 0x20; }},
      {"a file's size", [](PayloadCopy& p) { p.entry("deep.txt").dataSize -= 1; }},
      {"a folder's children", [](PayloadCopy& p) { p.entry("dir").childCount -= 1; }},
      {"a kind", [](PayloadCopy& p) { p.entry("empty.txt").isDir = 1; }},
      {"an offset far outside", [](PayloadCopy& p) { p.entry("a.txt").dataOffset = 1ull << 60; }},
      {"a size far outside", [](PayloadCopy& p) { p.entry("a.txt").dataSize = ~0ull; }},
      {"the entry count", [](PayloadCopy& p) { p.byte(7) = 0x40; }},
      {"the payload size", [](PayloadCopy& p) { p.byte(8) ^= 0x10; }},
      {"the checksum", [](PayloadCopy& p) { p.byte(16) ^= 1; }},
  };
  EXPECT_TRUE(patchTree.isIntact());
  EXPECT_TRUE(PayloadCopy().tree().isIntact());
  for (const Case& c : cases) {
    PayloadCopy copy;
    c.damage(copy);
    EXPECT_FALSE(copy.tree().isIntact()) << c.what;
  }
}

// The payload is mapped from the executable file and cannot be written: nothing copies it.
#ifdef _WIN32
TEST(PatchTree, LivesInAReadOnlyMappingOfTheExecutable) {
  MEMORY_BASIC_INFORMATION region{};
  ASSERT_NE(0u, VirtualQuery(patch_tree_base, &region, sizeof region));
  EXPECT_EQ(static_cast<DWORD>(PAGE_READONLY), region.Protect);
  EXPECT_EQ(static_cast<DWORD>(MEM_IMAGE), region.Type);
  EXPECT_EQ(GetModuleHandleW(nullptr), region.AllocationBase);
}
#else
TEST(PatchTree, LivesInAReadOnlyMappingOfTheExecutable) {
  const auto address = reinterpret_cast<std::uintptr_t>(patch_tree_base);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::uintptr_t low, high;
    char dash;
    std::string permissions, offset, device, inode, file;
    fields >> std::hex >> low >> dash >> high >> permissions >> offset >> device >> inode >> file;
    if (address < low || address >= high) continue;
    EXPECT_EQ('-', permissions[1]) << line;
    EXPECT_NE(std::string::npos, file.find("unit_tests")) << line;
    return;
  }
  FAIL() << "no mapping holds the payload";
}
#endif

}  // namespace
}  // namespace installer
