/*
 * Runs percentDecode over tables of well-formed components, with the exact bytes they decode to,
 * and malformed ones, with the message naming their first bad escape.
 */
#include "common/percent.h"

#include <gtest/gtest.h>

namespace installer {
namespace {

// "%2B" gives '+' while a bare '+' gives a space, "%25" gives a literal '%', and "%00" gives a
// NUL, which the expected string needs an explicit length of 1 to hold.
TEST(PercentDecode, DecodesQueryComponents) {
  struct Case {
    std::string encoded, decoded;
  } cases[] = {
      {"%41+b.txt", "A b.txt"},
      {"%e2%80%bb.txt", "\xE2\x80\xBB.txt"},
      {"%E2%80%BB%E5%85%A8.txt", "\xE2\x80\xBB\xE5\x85\xA8.txt"},
      {"%61%2Fb.txt", "a/b.txt"},
      {"%61%2fb.txt", "a/b.txt"},
      {"%ef%bc%9a.txt", "\xEF\xBC\x9A.txt"},
      {"100%25", "100%"},
      {"a+b+", "a b "},
      {"%2B", "+"},
      {"%00", std::string("\0", 1)},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto decoded = percentDecode(c.encoded);
    ASSERT_TRUE(decoded) << c.encoded << ": " << decoded.error().message();
    EXPECT_EQ(c.decoded, *decoded) << c.encoded;
  }
}

// Only the first bad escape is named, e.g. "%zz" in "%zz%4G"; the messages follow quoteText, which
// keeps a whole UTF-8 character such as "\xC3\xA9" and escapes a split one and control bytes.
TEST(PercentDecode, NamesTheFirstBadEscape) {
  struct Case {
    std::string encoded, error;
  } cases[] = {
      {"%4G.txt", R"(invalid URL escape "%4G")"},
      {"100%.txt", R"(invalid URL escape "%.t")"},
      {"%41%", R"(invalid URL escape "%")"},
      {"%41%4", R"(invalid URL escape "%4")"},
      {"%zz%4G", R"(invalid URL escape "%zz")"},
      {"%\"\\", R"(invalid URL escape "%\"\\")"},
      {"%\xE6\x97\xA5.txt", R"(invalid URL escape "%\xe6\x97")"},
      {"%\xC3\xA9.txt", "invalid URL escape \"%\xC3\xA9\""},
      {"%\xC2\xA0", R"(invalid URL escape "%\u00a0")"},
      {"%\n\t", R"(invalid URL escape "%\n\t")"},
      {"%\x01\x7F", R"(invalid URL escape "%\x01\x7f")"},
      {std::string("%\0a", 3), R"(invalid URL escape "%\x00a")"},
      {"%\xFF", R"(invalid URL escape "%\xff")"},
  };
  for (const Case& c : cases) {
    auto decoded = percentDecode(c.encoded);
    ASSERT_FALSE(decoded) << c.encoded;
    EXPECT_EQ(c.error, decoded.error().message());
  }
}

}  // namespace
}  // namespace installer
