#pragma once

// Writing an installer: a stub followed by the packed tree and its trailer (see
// common/payload/format.h), streamed file by file, so that memory does not grow with the patch.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "pack/compression.h"
#include "pack/game_record.h"
#include "pack/walk.h"

namespace installer::packing {

struct Written {
  std::uint64_t files = 0, bytes = 0;  // of the patch
};

// Called now and then with the patch bytes written so far.
using Progress = std::function<void(std::uint64_t bytesDone)>;

// Writes `stub` and the tree of the walk's nodes, with `choices`, to `output` through a temporary
// file beside it (temporary_output.h), which replaces `output` only once it is complete; on a
// failure or an interruption nothing is left of it. The output gets the stub file's permissions.
// Fails as "<path>: <reason>", naming a file of the patch that could not be read, or as
// "open|write|close|rename <output>: <reason>".
Result<Written> writeInstaller(const std::vector<char>& stub, const fs::path& stubPath,
                               const Walk& walk, const InstallerChoices& choices, Effort effort,
                               const fs::path& output, const Progress& progress);

// What `writeInstaller` writes, kept in memory: for tests of the reader.
Result<std::vector<unsigned char>> packedBytes(const std::vector<char>& stub, const Walk& walk,
                                               Effort effort, const InstallerChoices& choices = {});

}  // namespace installer::packing
