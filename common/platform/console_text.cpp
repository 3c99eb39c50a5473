#include "common/platform/console_text.h"

#include <algorithm>

namespace installer {
namespace {

constexpr std::uint16_t kForeground =
    kForegroundBlue | kForegroundGreen | kForegroundRed | kForegroundBright;

// The length of the SGR sequence at the start of `text`, or 0 when none starts there.
size_t sgrLength(std::string_view text) {
  if (!text.starts_with("\x1b[")) return 0;
  size_t end = text.find_first_not_of("0123456789;", 2);
  if (end == std::string_view::npos || text[end] != 'm') return 0;
  return end + 1;
}

// The console's foreground bits for an SGR colour number 0 to 7, which counts red as 1, green as
// 2 and blue as 4.
std::uint16_t foregroundOf(unsigned colour) {
  return (colour & 1 ? kForegroundRed : 0) | (colour & 2 ? kForegroundGreen : 0) |
         (colour & 4 ? kForegroundBlue : 0);
}

std::uint16_t withNumber(std::uint16_t attributes, unsigned number, std::uint16_t base) {
  const std::uint16_t background = attributes & ~kForeground;
  if (number == 0) return base;
  if (number >= 30 && number <= 37) return background | foregroundOf(number - 30);
  if (number >= 90 && number <= 97)
    return background | foregroundOf(number - 90) | kForegroundBright;
  if (number == 39) return background | (base & kForeground);
  return attributes;
}

// The attributes after the parameters of an SGR sequence ("0;0;36"; none is 0).
std::uint16_t withParameters(std::uint16_t attributes, std::string_view parameters,
                             std::uint16_t base) {
  while (true) {
    const size_t end = std::min(parameters.find(';'), parameters.size());
    unsigned number = 0;
    for (char digit : parameters.substr(0, end)) {
      number = std::min(number * 10 + static_cast<unsigned>(digit - '0'), 1000u);
    }
    attributes = withNumber(attributes, number, base);
    if (end == parameters.size()) return attributes;
    parameters.remove_prefix(end + 1);
  }
}

}  // namespace

unsigned withSequencesInterpreted(unsigned mode) { return mode | kInterpretsSequences; }

StdoutForm stdoutForm(std::optional<unsigned> consoleMode, ConsoleHost host) {
  if (!consoleMode) return StdoutForm::Bytes;
  if (host == ConsoleHost::Wine) return StdoutForm::Attributes;
  return *consoleMode & kInterpretsSequences ? StdoutForm::Sequences : StdoutForm::Attributes;
}

std::vector<ColouredText> colouredPieces(std::string_view text, std::uint16_t base) {
  std::vector<ColouredText> pieces;
  std::uint16_t attributes = base;
  while (!text.empty()) {
    if (size_t length = sgrLength(text)) {
      attributes = withParameters(attributes, text.substr(2, length - 3), base);
      text.remove_prefix(length);
      continue;
    }
    // Up to the next escape byte after this one: it may start a sequence.
    size_t kept = std::min(text.find('\x1b', 1), text.size());
    if (pieces.empty() || pieces.back().attributes != attributes)
      pieces.push_back({{}, attributes});
    pieces.back().text.append(text.substr(0, kept));
    text.remove_prefix(kept);
  }
  return pieces;
}

}  // namespace installer
