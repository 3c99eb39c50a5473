#pragma once

// How the log's coloured records reach a player's console. Windows' console shows colour
// sequences as written unless the program asks it to interpret them, and older consoles cannot;
// the rules are here, the calls in the platform file.

#include <optional>
#include <string>
#include <string_view>

namespace installer {

// The console output mode bit that makes a Windows console interpret colour sequences
// (ENABLE_VIRTUAL_TERMINAL_PROCESSING).
inline constexpr unsigned kInterpretsSequences = 0x0004;

// The mode that interprets colour sequences, with every other bit of `mode` as it was.
unsigned withSequencesInterpreted(unsigned mode);

enum class StdoutForm {
  Bytes,         // a file or a pipe: the record's UTF-8 bytes exactly as rendered
  Console,       // a console that interprets colour sequences: the record as it is
  PlainConsole,  // a console that would show them as written: the record without them
};

// How to write to standard output, given its console mode, or none when it is no console.
StdoutForm stdoutForm(std::optional<unsigned> consoleMode);

// `text` with every SGR sequence (ESC '[', digits and ';', 'm') taken out; every other byte,
// an unfinished sequence included, stays.
std::string withoutColours(std::string_view text);

}  // namespace installer
