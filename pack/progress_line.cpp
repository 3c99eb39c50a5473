/*
 * Formats byte and file counts for messages and builds the progress callback that redraws one
 * terminal line at most four times a second.
 */
#include "pack/progress_line.h"

#include <chrono>
#include <cstdio>

#include "common/platform/platform.h"

namespace installer::packing {

std::string megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

std::string filesText(std::uint64_t files) {
  return std::to_string(files) + (files == 1 ? " file" : " files");
}

Progress progressLine(std::uint64_t total) {
  if (!platform::stderrIsTerminal()) return nullptr;
  using Clock = std::chrono::steady_clock;
  // A call within 250 ms of the last redraw is skipped, and so is one just after creation, since
  // last starts then; the call with done == total always draws, then blanks 40 columns.
  return [total, last = Clock::now()](std::uint64_t done) mutable {
    if (Clock::now() - last < std::chrono::milliseconds(250) && done < total) return;
    last = Clock::now();
    platform::writeStderr("\rpacking: " + megabytes(done) + " of " + megabytes(total));
    if (done == total) platform::writeStderr("\r" + std::string(40, ' ') + "\r");
  };
}

}  // namespace installer::packing
