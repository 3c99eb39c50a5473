#include "tree.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

// Linked against the packed tests/fixtures/walk tree.
extern "C" const unsigned char patch_tree_base[];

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

TEST(PatchTree, ReadsExactBytes) {
  auto first = patchTree.readFile("patch/dir/sub/deep.txt");
  auto second = patchTree.readFile("patch/dir/sub/deep.txt");
  ASSERT_TRUE(first && second);
  EXPECT_EQ("deep\n", std::string(first->begin(), first->end()));
  EXPECT_EQ("deep\n", std::string(second->begin(), second->end()));

  auto empty = patchTree.readFile("patch/empty.txt");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// The payload is mapped from the executable file and cannot be written: nothing copies it.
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

}  // namespace
}  // namespace installer
