#include "common/platform/console_text.h"

#include <algorithm>

namespace installer {
namespace {

// The length of the SGR sequence at the start of `text`, or 0 when none starts there.
size_t sgrLength(std::string_view text) {
  if (!text.starts_with("\x1b[")) return 0;
  size_t end = text.find_first_not_of("0123456789;", 2);
  if (end == std::string_view::npos || text[end] != 'm') return 0;
  return end + 1;
}

}  // namespace

unsigned withSequencesInterpreted(unsigned mode) { return mode | kInterpretsSequences; }

StdoutForm stdoutForm(std::optional<unsigned> consoleMode) {
  if (!consoleMode) return StdoutForm::Bytes;
  return *consoleMode & kInterpretsSequences ? StdoutForm::Console : StdoutForm::PlainConsole;
}

std::string withoutColours(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  while (!text.empty()) {
    if (size_t length = sgrLength(text)) {
      text.remove_prefix(length);
      continue;
    }
    // Up to the next escape byte after this one: it may start a sequence.
    size_t kept = std::min(text.find('\x1b', 1), text.size());
    plain.append(text.substr(0, kept));
    text.remove_prefix(kept);
  }
  return plain;
}

}  // namespace installer
