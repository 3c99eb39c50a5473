/*
 * Drives windowsNameProblem and caseFolded through tables of cases. Each case pairs an input with
 * the exact message expected, or with whether two paths fold to the same text, and each failure
 * prints its input beside the mismatch.
 */
#include "pack/windows_names.h"

#include <gtest/gtest.h>

#include <clocale>

namespace installer {
namespace {

// The allowed names are near misses of the rules: a device word inside a longer base, a two-digit
// port number, a leading dot, bytes outside ASCII and a percent sign.
TEST(WindowsNameProblem, NamesWhatWindowsCannotCreate) {
  struct Case {
    std::string name;
    const char* problem;  // nullptr: Windows creates it
  } cases[] = {
      {"System.json", nullptr},
      {"1日目_夕.png", nullptr},
      {"%41", nullptr},
      {"CONSOLE.txt", nullptr},
      {"COM10", nullptr},
      {".hidden", nullptr},
      {"CON", R"(Windows cannot create "CON": the name is reserved for a device)"},
      {"nul.txt", R"(Windows cannot create "nul.txt": the name is reserved for a device)"},
      {"Com1.tar.gz", R"(Windows cannot create "Com1.tar.gz": the name is reserved for a device)"},
      {"LPT9", R"(Windows cannot create "LPT9": the name is reserved for a device)"},
      {"aux .png", R"(Windows cannot create "aux .png": the name is reserved for a device)"},
      {"COM\u00b9", "Windows cannot create \"COM\u00b9\": the name is reserved for a device"},
      {"a<b", R"(Windows cannot create "a<b": it holds "<")"},
      {"a>b", R"(Windows cannot create "a>b": it holds ">")"},
      {"a:b", R"(Windows cannot create "a:b": it holds ":")"},
      {"a\"b", R"(Windows cannot create "a\"b": it holds "\"")"},
      {"a|b", R"(Windows cannot create "a|b": it holds "|")"},
      {"a?b", R"(Windows cannot create "a?b": it holds "?")"},
      {"a*b", R"(Windows cannot create "a*b": it holds "*")"},
      {"a\\b", R"(Windows cannot create "a\\b": it holds "\\")"},
      {"tab\t", R"(Windows cannot create "tab\t": it holds "\t")"},
      {std::string("nul\0", 4), R"(Windows cannot create "nul\x00": it holds "\x00")"},
      {"end.", R"(Windows cannot create "end.": it ends with a dot)"},
      {"end ", R"(Windows cannot create "end ": it ends with a space)"},
  };
  // Presence is compared first and the text only where both exist, so a missing or unexpected
  // message is reported once, not again as a text mismatch.
  for (const Case& c : cases) {
    auto problem = windowsNameProblem(c.name);
    EXPECT_EQ(c.problem != nullptr, problem.has_value()) << c.name;
    if (c.problem && problem) {
      EXPECT_EQ(c.problem, *problem);
    }
  }
}

TEST(CaseFolded, TakesPathsAsWindowsDoes) {
  // towupper folds letters outside ASCII only in a locale that knows them; without this call the
  // second and third cases would not fold equal.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  struct Case {
    const char *a, *b;
    bool same;
  } cases[] = {
      {"www/Data/a.txt", "WWW/data/A.TXT", true},
      {"\u00e9t\u00e9.txt", "\u00c9T\u00c9.txt", true},
      {"\u043f\u0440\u0438\u0432\u0435\u0442", "\u041f\u0420\u0418\u0412\u0415\u0422", true},
      {"1\u65e5\u76ee.png", "1\u65e5\u76ee.PNG", true},
      {"a.txt", "b.txt", false},
      {"\xff", "\xfe", false},
  };
  // The last case holds bytes that are not UTF-8; they are kept as they stand, so the two inputs
  // must stay unequal.
  for (const Case& c : cases) {
    EXPECT_EQ(c.same, caseFolded(c.a) == caseFolded(c.b)) << c.a << " " << c.b;
  }
}

}  // namespace
}  // namespace installer
