#pragma once

// How far a long run has come, and how much it made.

#include <cstdint>
#include <string>

#include "pack/payload_writer.h"

namespace installer::packing {

// "12.3 MB"
std::string megabytes(std::uint64_t bytes);

// "1 file", "2 files"
std::string filesText(std::uint64_t files);

// A line on the terminal that shows how far a long run has come, redrawn a few times a second;
// nothing when standard error is no terminal.
Progress progressLine(std::uint64_t total);

}  // namespace installer::packing
