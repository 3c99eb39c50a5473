#pragma once

// What an install takes of the game's disk, told to a player whose disk is too full for it.

#include <cstdint>
#include <optional>
#include <string>

#include "common/payload/tree.h"
#include "common/platform/platform.h"

namespace installer {

struct SpaceNeeded {
  std::uint64_t patch = 0;    // the patch's files and the folders it makes
  std::uint64_t restore = 0;  // the restore file, where the patch writes one
};

// The room that the install of `patch` in the working folder takes until its files are in
// place, in whole blocks of `blockSize`: a new file beside each of the game's that the patch
// writes, one block for each folder it makes, and with a way back the restore file, which holds
// this installer's image and a copy of each game file that the patch replaces.
SpaceNeeded spaceNeeded(const PatchTree& patch, std::uint64_t blockSize);

// What to tell a player after a failed install, which left the disk as it found it: how much to
// free, where `free` is less room than the install needs; none where it is enough.
std::optional<std::string> spaceNote(SpaceNeeded needed, std::uint64_t free);

}  // namespace installer
