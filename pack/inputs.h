#pragma once

// What the tool is given, checked before anything is packed: the patch folder, the stub, the
// output and its name. Each check meets one mistake a team makes, and says what to do instead.

#include <filesystem>
#include <vector>

#include "common/error.h"
#include "pack/command_line.h"

namespace installer::packing {

namespace fs = std::filesystem;

// What the checks leave the run to work with: the output, and the stub's bytes as it is packed on.
struct Inputs {
  fs::path output, stubPath;
  std::vector<char> stub;
};

Result<Inputs> checkedInputs(const Options& options);

// This program's own file, its links followed, so that its folder is the kit's.
fs::path ownFile();

}  // namespace installer::packing
