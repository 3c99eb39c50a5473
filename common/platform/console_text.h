#pragma once

// How the log's coloured records reach a player's console. Windows' console shows colour
// sequences as written unless the program asks it to interpret them, and older consoles cannot;
// Wine's console takes that request and still shows them as written. The rules are here, the
// calls in the platform file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// The console output mode bit that makes a Windows console interpret colour sequences
// (ENABLE_VIRTUAL_TERMINAL_PROCESSING).
inline constexpr unsigned kInterpretsSequences = 0x0004;

// The mode that interprets colour sequences, with every other bit of `mode` as it was.
unsigned withSequencesInterpreted(unsigned mode);

// The program behind a console. Windows' own interprets colour sequences once its mode asks for
// it (from Windows 10 on; earlier ones refuse the mode). Wine's console host (conhost) keeps the
// mode bit but has no reader of sequences: its window draws each of their characters as a
// glyph, and on a terminal it passes them on while counting them as columns of the line.
enum class ConsoleHost { Windows, Wine };

enum class StdoutForm {
  Bytes,       // a file or a pipe: the record's UTF-8 bytes exactly as rendered
  Sequences,   // a console that interprets colour sequences: the record as it is
  Attributes,  // any other console: the text between the sequences, in the colours they name,
               // set as the console's own text attributes, which every console shows
};

// How to write to standard output, given its console mode (after the program asked for
// interpreted sequences), or none when it is no console, and the console's host.
StdoutForm stdoutForm(std::optional<unsigned> consoleMode, ConsoleHost host);

// Windows' console text attributes: the foreground colour's bits.
inline constexpr std::uint16_t kForegroundBlue = 0x1, kForegroundGreen = 0x2, kForegroundRed = 0x4,
                               kForegroundBright = 0x8;

struct ColouredText {
  std::string text;
  std::uint16_t attributes;
};

// `text` cut at its SGR sequences (ESC '[', digits and ';', 'm') into the text between them, each
// piece with the attributes that the sequences before it set, starting from `base`, the
// console's own: 0 (or no number) goes back to `base`, 30 to 37 and 90 to 97 set the foreground
// colour (the second bright), 39 the base's; other numbers change nothing. Every other byte, an
// unfinished sequence included, stays in the text. No piece is empty, and two pieces next to each
// other differ in their attributes.
std::vector<ColouredText> colouredPieces(std::string_view text, std::uint16_t base);

}  // namespace installer
