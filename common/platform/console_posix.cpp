// The console, on POSIX: standard output and error as they are, a terminal's title left alone.

#include <unistd.h>

#include <cerrno>

#include "common/platform/platform.h"

namespace installer::platform {
namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

void writeStdout(std::string_view text) { writeAll(STDOUT_FILENO, text); }

void writeStderr(std::string_view text) { writeAll(STDERR_FILENO, text); }

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool ownsItsConsole() { return false; }

// A terminal's title is set by escape sequences in the output, which must stay the same bytes.
std::optional<std::string> consoleTitle() { return std::nullopt; }

void setConsoleTitle(const std::string&) {}

void waitForByte() {
  char byte;
  while (read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace installer::platform
