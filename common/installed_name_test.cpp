#include "common/installed_name.h"

#include <gtest/gtest.h>

namespace installer {
namespace {

TEST(InstalledName, DecodesOnlyNamesBeginningWithPercent) {
  struct Case {
    const char* stored;
    const char* relDir;
    const char* installed;
  } cases[] = {
      {"a.txt", "./", "a.txt"},         {"100%.txt", "./", "100%.txt"},
      {"a+b.txt", "./", "a+b.txt"},     {"%41+b.txt", "./", "A b.txt"},
      {"%61%2Fb.txt", "./", "a/b.txt"}, {"%2E%2E%2Fup.txt", "www/data", "../up.txt"},
      {"%2Fx.txt", "./", "/x.txt"},     {"%2E%2E%2Fa.txt", "www", "../a.txt"},
  };
  for (const Case& c : cases) {
    auto name = installedName(c.stored, c.relDir, kPosixPathStyle);
    ASSERT_TRUE(name) << c.stored << ": " << name.error().message();
    EXPECT_EQ(c.installed, *name);
  }
}

TEST(InstalledName, RefusesNamesThatDoNotDecodeOrLeaveTheGameFolder) {
  struct Case {
    const char* stored;
    const char* relDir;
    PathStyle style;
    std::string error;
  } cases[] = {
      {"%4G.txt", "./", kPosixPathStyle, R"(invalid URL escape "%4G")"},
      {"%2E%2E%2Fx.txt", "./", kPosixPathStyle,
       R"(invalid file name "%2E%2E%2Fx.txt": it leads outside the game directory)"},
      {"%2E%2E", "./", kPosixPathStyle,
       R"(invalid file name "%2E%2E": it leads outside the game directory)"},
      {"%2E%2E%2F%2E%2E%2Fx", "www", kPosixPathStyle,
       R"(invalid file name "%2E%2E%2F%2E%2E%2Fx": it leads outside the game directory)"},
      {"%2E%2E%5Cx.txt", "./", kWindowsPathStyle,
       R"(invalid file name "%2E%2E%5Cx.txt": it leads outside the game directory)"},
      {"%43%3A%5Cx.txt", "./", kWindowsPathStyle,
       R"(invalid file name "%43%3A%5Cx.txt": it leads outside the game directory)"},
      {"%00.txt", "./", kPosixPathStyle, R"(invalid file name "%00.txt": it holds a NUL byte)"},
      {"%2E", "./", kPosixPathStyle, R"(invalid file name "%2E": it names a folder, not a file)"},
      {"%2E%2E", "www", kPosixPathStyle,
       R"(invalid file name "%2E%2E": it names a folder, not a file)"},
      {"%61%2F", "www", kPosixPathStyle,
       R"(invalid file name "%61%2F": it names a folder, not a file)"},
      {"%61%2F%2E", "./", kPosixPathStyle,
       R"(invalid file name "%61%2F%2E": it names a folder, not a file)"},
      {"%61%5C", "./", kWindowsPathStyle,
       R"(invalid file name "%61%5C": it names a folder, not a file)"},
      {"", "./", kPosixPathStyle, R"(invalid file name "": it names a folder, not a file)"},
      {"%2E%2E%20%2Fx.txt", "./", kWindowsPathStyle,
       R"(invalid file name "%2E%2E%20%2Fx.txt": it leads outside the game directory)"},
      {"..\\x.txt", "./", kWindowsPathStyle,
       R"(invalid file name "..\\x.txt": it leads outside the game directory)"},
      {"a.txt", "..\\..", kWindowsPathStyle,
       R"(invalid file name "a.txt": it leads outside the game directory)"},
      {"a.txt", "\\Windows", kWindowsPathStyle,
       R"(invalid file name "a.txt": it leads outside the game directory)"},
      {"C:x.txt", "./", kWindowsPathStyle,
       R"(invalid file name "C:x.txt": it leads outside the game directory)"},
  };
  for (const Case& c : cases) {
    auto name = installedName(c.stored, c.relDir, c.style);
    ASSERT_FALSE(name) << c.stored;
    EXPECT_EQ(c.error, name.error().message());
  }
  // The same names are harmless where the platform does not read them as a way out.
  EXPECT_EQ("..\\x.txt", installedName("%2E%2E%5Cx.txt", "./", kPosixPathStyle).value());
  EXPECT_EQ("C:\\x.txt", installedName("%43%3A%5Cx.txt", "./", kPosixPathStyle).value());
  EXPECT_EQ(".. /x.txt", installedName("%2E%2E%20%2Fx.txt", "./", kPosixPathStyle).value());
  EXPECT_EQ("..\\x.txt", installedName("..\\x.txt", "./", kPosixPathStyle).value());
  EXPECT_EQ("a\\b.txt", installedName("a\\b.txt", "www", kWindowsPathStyle).value());
}

}  // namespace
}  // namespace installer
