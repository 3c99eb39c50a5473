#pragma once

// The make rule that tells a build system what an installer was made from (--depfile).

#include <filesystem>

#include "pack/walk.h"

namespace installer::packing {

namespace fs = std::filesystem;

// Writes the rule for `output` made from the walk's files and folders; false when it cannot be
// written.
bool writeDepfile(const fs::path& depfile, const fs::path& output, const Walk& walk);

}  // namespace installer::packing
