#pragma once

// A game file read whole before anything is written, a piece at a time: to compare it with what
// the patch expects there, or to keep it in a restore installer.

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/payload/meta_writer.h"

namespace installer {

struct GameFile {
  std::uint64_t hash, size;
};

// The file at `path` as it is, read whole; none when no file is there (nothing, or a folder).
// Each piece goes to `use` where given; of a file of `unlessSize` bytes, `use` is told of each
// piece without its bytes. Fails as "open|read <path>: <reason>", or as `use` fails.
Result<std::optional<GameFile>> readGameFile(const std::string& path, const ByteSink* use = nullptr,
                                             std::uint64_t unlessSize = UINT64_MAX);

}  // namespace installer
