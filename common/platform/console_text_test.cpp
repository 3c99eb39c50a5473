#include "common/platform/console_text.h"

#include <gtest/gtest.h>

namespace installer {
namespace {

TEST(Console, AsksForInterpretedSequencesKeepingTheOtherModeBits) {
  struct Case {
    unsigned mode, expected;
  } cases[] = {
      {0x0000, 0x0004},
      {0x0003, 0x0007},  // processed output and wrapping at the line end, a console's default
      {0x0007, 0x0007},  // already on
      {0x000b, 0x000f},  // no automatic carriage return stays as it was
      {0x0013, 0x0017},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, withSequencesInterpreted(c.mode)) << std::hex << c.mode;
  }
}

TEST(Console, WritesColoursOnlyToAConsoleThatInterpretsThem) {
  struct Case {
    const char* what;
    std::optional<unsigned> mode;
    StdoutForm expected;
  } cases[] = {
      {"a file or a pipe", std::nullopt, StdoutForm::Bytes},
      {"a console whose mode could be set", 0x0007, StdoutForm::Console},
      {"a console that already interpreted them", 0x0004, StdoutForm::Console},
      {"a console that refused the mode", 0x0003, StdoutForm::PlainConsole},
      {"a console with no output mode bits", 0x0000, StdoutForm::PlainConsole},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, stdoutForm(c.mode)) << c.what;
}

TEST(Console, TakesOutColourSequencesAndNothingElse) {
  const std::string stamp = "\x1b[0;0;36m2024-03-01 09:05:07\x1b[0m";
  struct Case {
    const char* what;
    std::string text, expected;
  } cases[] = {
      {"a record", stamp + " \x1b[0;0;34mINFO\x1b[0m [Installer] Press any key to exit...\n",
       "2024-03-01 09:05:07 INFO [Installer] Press any key to exit...\n"},
      {"an error record with a stack",
       stamp +
           " \x1b[0;0;31mERROR\x1b[0m [Installer] Failed to write patch file: はい.png "
           "open www\\はい.png: Access denied.\ninstaller::releaseFile\n\tinstaller/main.cpp:59 "
           "+0x8d4\n",
       "2024-03-01 09:05:07 ERROR [Installer] Failed to write patch file: はい.png open "
       "www\\はい.png: Access denied.\ninstaller::releaseFile\n\tinstaller/main.cpp:59 +0x8d4\n"},
      {"no sequences", "汉化人员.txt\n", "汉化人员.txt\n"},
      {"empty", "", ""},
      {"sequences only", "\x1b[0m\x1b[31m", ""},
      {"a sequence with no numbers", "a\x1b[mb", "ab"},
      {"an unfinished sequence at the end", "a\x1b[0;0", "a\x1b[0;0"},
      {"an escape byte at the end", "a\x1b", "a\x1b"},
      {"an escape byte without a bracket", "\x1bm\x1b[0m", "\x1bm"},
      {"another kind of sequence", "\x1b[2Ja", "\x1b[2Ja"},
      {"an escape before a sequence", "\x1b\x1b[34mb",
       "\x1b"
       "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, withoutColours(c.text)) << c.what;
}

}  // namespace
}  // namespace installer
