/*
 * Checks quotedPath on both path styles: plain paths stay bare, paths with spaces or shell
 * characters get double quotes, and unprintable bytes, quotes or non-separator backslashes switch
 * to quoteText's escaped form.
 */
#include "common/quote.h"

#include <gtest/gtest.h>

namespace installer {
namespace {

TEST(QuotedPath, ShowsAPathAsTypedAndQuotesOrEscapesOnlyWhatNeedsIt) {
  struct Case {
    // Each case gives the expected output on Windows, where a backslash separates, and on POSIX,
    // where it must be escaped.
    std::string path, onWindows, onPosix;
  } cases[] = {
      {"/home/team/patch/www/data/System.json", "/home/team/patch/www/data/System.json",
       "/home/team/patch/www/data/System.json"},
      {R"(C:\patches\MyPatch)", R"(C:\patches\MyPatch)", R"("C:\\patches\\MyPatch")"},
      {"%E2%80%BB+a_b-c,d=e@f.txt", "%E2%80%BB+a_b-c,d=e@f.txt", "%E2%80%BB+a_b-c,d=e@f.txt"},
      {"翻訳/汉化人员.txt", "翻訳/汉化人员.txt", "翻訳/汉化人员.txt"},
      {R"(C:\My Patch\www)", R"("C:\My Patch\www")", R"("C:\\My Patch\\www")"},
      {"my patch/www", R"("my patch/www")", R"("my patch/www")"},
      {"Program Files (x86)", "\"Program Files (x86)\"", "\"Program Files (x86)\""},
      {"it's", R"("it's")", R"("it's")"},
      {"a&b", R"("a&b")", R"("a&b")"},
      {"$HOME", R"("$HOME")", R"("$HOME")"},
      {"", R"("")", R"("")"},
      {"a\"b", R"("a\"b")", R"("a\"b")"},
      {"dir\\x\t", R"("dir\\x\t")", R"("dir\\x\t")"},
      {"\xff.txt", R"("\xff.txt")", R"("\xff.txt")"},
      {"\xC2\xA0nbsp", R"("\u00a0nbsp")", R"("\u00a0nbsp")"},
  };
  for (const Case& c : cases) {
    // The path is streamed on failure so the failing case can be found.
    EXPECT_EQ(c.onWindows, quotedPath(c.path, kWindowsPathStyle)) << c.path;
    EXPECT_EQ(c.onPosix, quotedPath(c.path, kPosixPathStyle)) << c.path;
  }
}

}  // namespace
}  // namespace installer
