/*
 * Checks the console rules without a console. Asking for interpreted sequences must add only that
 * mode bit. Only a console under Windows' own host with the bit set may get the sequences as
 * written. colouredPieces must strip exactly the SGR sequences and give each piece the attributes
 * they name over a given base. Each test runs a table of cases in a loop and labels a failure by
 * its input or description.
 */
#include "common/platform/console_text.h"

#include <gtest/gtest.h>

namespace installer {
namespace {

// Each expected mode is the input with 0x0004 ORed in, e.g. 0x000b | 0x0004 = 0x000f; a mode that
// already has the bit comes back unchanged.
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

// Wine's console takes the mode whatever it does with sequences, so its mode says nothing.
TEST(Console, WritesSequencesOnlyToAConsoleThatInterpretsThem) {
  using enum ConsoleHost;
  struct Case {
    const char* what;
    std::optional<unsigned> mode;
    ConsoleHost host;
    StdoutForm expected;
  } cases[] = {
      {"a file or a pipe", std::nullopt, Windows, StdoutForm::Bytes},
      {"a file or a pipe under Wine", std::nullopt, Wine, StdoutForm::Bytes},
      {"a console whose mode could be set", 0x0007, Windows, StdoutForm::Sequences},
      {"a console that already interpreted them", 0x0004, Windows, StdoutForm::Sequences},
      {"a console that refused the mode", 0x0003, Windows, StdoutForm::Attributes},
      {"a console with no output mode bits", 0x0000, Windows, StdoutForm::Attributes},
      {"Wine's console, which took the mode", 0x0007, Wine, StdoutForm::Attributes},
      {"Wine's console with the mode off", 0x0003, Wine, StdoutForm::Attributes},
  };
  // A null mode stands for a handle that is no console and gives Bytes on either host; under Wine
  // even mode 0x0007 gives Attributes, because the host is checked before the bit.
  for (const Case& c : cases) EXPECT_EQ(c.expected, stdoutForm(c.mode, c.host)) << c.what;
}

// Joins the pieces' text and drops their attributes, so the next test checks only what is stripped
// and what stays.
std::string textOf(const std::vector<ColouredText>& pieces) {
  std::string text;
  for (const ColouredText& piece : pieces) text += piece.text;
  return text;
}

TEST(Console, TakesOutColourSequencesAndNothingElse) {
  // The stamp's sequence carries three parameters, "0;0;36", which must be taken out whole as one
  // sequence.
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
  // Bytes stay in the text unless sgrLength sees ESC '[' followed by a run of digits and ';' ended
  // by 'm', so "\x1b[2Ja", an unfinished sequence and a bare escape all survive.
  for (const Case& c : cases) EXPECT_EQ(c.expected, textOf(colouredPieces(c.text, 0x07))) << c.what;
}

// The colours the records use, on the console's own background: a player's white on blue stays
// blue behind the stamp.
TEST(Console, ShowsEachPieceInTheColoursItsSequencesName) {
  // On base 0x1f, "36" takes colour 6, green 0x2 plus blue 0x1, and keeps the background bits
  // 0x10, giving 0x13. "31" gives red 0x4 and so 0x14, and "97" gives 0x07 plus bright 0x08, which
  // is 0x0f.
  constexpr std::uint16_t kGrey = 0x07, kWhiteOnBlue = 0x1f, kCyan = 0x03, kBlue = 0x01,
                          kRed = 0x04, kYellow = 0x06, kMagenta = 0x05, kDarkGrey = 0x08;
  using Pieces = std::vector<std::pair<std::string, std::uint16_t>>;
  struct Case {
    const char* what;
    std::string text;
    std::uint16_t base;
    Pieces expected;
  } cases[] = {
      {"a record",
       "\x1b[0;0;36m2024-03-01 09:05:07\x1b[0m \x1b[0;0;34mINFO\x1b[0m [Installer] x\n",
       kGrey,
       {{"2024-03-01 09:05:07", kCyan},
        {" ", kGrey},
        {"INFO", kBlue},
        {" [Installer] x\n", kGrey}}},
      {"on a coloured background",
       "\x1b[0;0;36mstamp\x1b[0m \x1b[0;0;31mERROR\x1b[0m text",
       kWhiteOnBlue,
       {{"stamp", 0x13}, {" ", kWhiteOnBlue}, {"ERROR", 0x14}, {" text", kWhiteOnBlue}}},
      {"each level's colour",
       "\x1b[90mD\x1b[34mI\x1b[33mW\x1b[31mE\x1b[35mF\x1b[37mw\x1b[97mW",
       kGrey,
       {{"D", kDarkGrey},
        {"I", kBlue},
        {"W", kYellow},
        {"E", kRed},
        {"F", kMagenta},
        {"w", kGrey},
        {"W", 0x0f}}},
      {"no sequence", "plain", kWhiteOnBlue, {{"plain", kWhiteOnBlue}}},
      {"a reset with no number", "\x1b[31ma\x1b[mb", kGrey, {{"a", kRed}, {"b", kGrey}}},
      {"the default foreground", "\x1b[31ma\x1b[39mb", kWhiteOnBlue, {{"a", 0x14}, {"b", 0x1f}}},
      {"numbers that change nothing here",
       "\x1b[1;4;42ma\x1b[99999999999mb",
       kGrey,
       {{"ab", kGrey}}},
      {"the last colour of several", "\x1b[31;32ma", kGrey, {{"a", kForegroundGreen}}},
      {"a reset between the same colours", "a\x1b[0mb\x1b[0m", kGrey, {{"ab", kGrey}}},
      {"an unfinished sequence stays in the colour before it",
       "\x1b[36ma\x1b[0;0",
       kGrey,
       {{"a\x1b[0;0", kCyan}}},
      {"sequences only", "\x1b[0m\x1b[31m", kGrey, {}},
  };
  // Pieces become pairs so that one comparison checks both order and merging: "a\x1b[0mb\x1b[0m"
  // yields the single piece "ab", since a reset to the same attributes starts no new piece, and
  // "99999999999" is capped at 1000 while parsed and changes nothing.
  for (const Case& c : cases) {
    Pieces pieces;
    for (const ColouredText& piece : colouredPieces(c.text, c.base)) {
      pieces.emplace_back(piece.text, piece.attributes);
    }
    EXPECT_EQ(c.expected, pieces) << c.what;
  }
}

}  // namespace
}  // namespace installer
