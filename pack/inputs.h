#pragma once

// What the tool is given, checked before anything is packed: the patch folder, the stub, the
// output and its name. Each check meets one mistake a team makes, and says what to do instead.

#include <filesystem>
#include <vector>

#include "common/error.h"
#include "pack/command_line.h"
#include "pack/game_record.h"
#include "pack/stub/stub_resources.h"
#include "pack/walk.h"

namespace installer::packing {

namespace fs = std::filesystem;

// What the checks leave the run to work with: the output, the stub's bytes as it is packed on,
// and the restore installer's resources.
struct Inputs {
  fs::path output, stubPath;
  std::vector<char> stub;
  RestoreResources restoreResources;
};

Result<Inputs> checkedInputs(const Options& options);

// The record of the team's copy of the game at `game` (game_record.h), checked to be of a copy
// that the patch is for: one that holds a file the patch replaces, and not the patch already.
Result<> checkGameRecord(const Walk& walk, const fs::path& game,
                         const std::vector<Original>& originals);

// This program's own file, its links followed, so that its folder is the kit's.
fs::path ownFile();

}  // namespace installer::packing
