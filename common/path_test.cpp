#include "common/path.h"

#include <gtest/gtest.h>

namespace installer {
namespace {

struct JoinCase {
  const char* dir;
  const char* name;
  const char* posix;
  const char* windows;
};

TEST(JoinPath, NormalisesLikeTheWalkNeedsIt) {
  const JoinCase cases[] = {
      {"./", "a.txt", "a.txt", "a.txt"},
      {"./", "www", "www", "www"},
      {"www/img", "pictures", "www/img/pictures", "www\\img\\pictures"},
      {"www", "a/b.txt", "www/a/b.txt", "www\\a\\b.txt"},
      {"www", "a\\b.txt", "www/a\\b.txt", "www\\a\\b.txt"},
      {"www//data/", "./x", "www/data/x", "www\\data\\x"},
      {"www/data", "../x", "www/x", "www\\x"},
      {"./", "../x", "../x", "..\\x"},
      {"www", "../../x", "../x", "..\\x"},
      {"./", "/x", "x", "x"},
      {"./", "", ".", "."},
      {"./", ".", ".", "."},
      {"patch/./", "a.txt", "patch/a.txt", "patch\\a.txt"},
      {"./", ".. /x", ".. /x", "..\\x"},
      {"a", "... /.. /x", "a/... /.. /x", "..\\x"},
      {"a", ". /b", "a/. /b", "a\\b"},
      {"a", "b./c", "a/b./c", "a\\b.\\c"},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(c.posix, joinPath(c.dir, c.name, kPosixPathStyle)) << c.dir << " + " << c.name;
    EXPECT_EQ(c.windows, joinPath(c.dir, c.name, kWindowsPathStyle)) << c.dir << " + " << c.name;
  }
}

TEST(NormalisePath, KeepsARootAndClimbsNoHigher) {
  EXPECT_EQ("/", normalisePath("/..", kPosixPathStyle));
  EXPECT_EQ("/a", normalisePath("//a/./b/..", kPosixPathStyle));
  EXPECT_EQ("../..", normalisePath("../a/../..", kPosixPathStyle));
  EXPECT_EQ(".", normalisePath("", kPosixPathStyle));
}

TEST(ParentPath, IsTheFolderAFileGoesInto) {
  EXPECT_EQ(".", parentPath("a.txt", kPosixPathStyle));
  EXPECT_EQ("www/data", parentPath("www/data/System.json", kPosixPathStyle));
  EXPECT_EQ("www\\data", parentPath("www\\data\\System.json", kWindowsPathStyle));
  EXPECT_EQ("/", parentPath("/a", kPosixPathStyle));
}

TEST(StaysInside, RefusesPathsThatLeaveTheGameFolder) {
  struct Case {
    const char* path;
    bool posix, windows;
  } cases[] = {
      {"a.txt", true, true},  {"www/a.txt", true, true}, {"..", false, false},
      {"../x", false, false}, {"..\\x", true, false},    {"C:x", true, false},
      {"c:\\x", true, false}, {"x/C:y", true, true},     {"..x", true, true},
      {".", true, true},      {".. ", true, false},      {"...\\x", true, false},
      {"/x", false, false},   {"\\x", true, false},      {"\u00e9:x", true, false},
      {"a:b/c", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.posix, staysInside(c.path, kPosixPathStyle)) << c.path;
    EXPECT_EQ(c.windows, staysInside(c.path, kWindowsPathStyle)) << c.path;
  }
}

}  // namespace
}  // namespace installer
