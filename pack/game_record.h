#pragma once

// What the installer is told beyond the tree: to write a restore installer before it replaces
// anything, the files of the edition of the game the patch was made for, which the player's
// must match, and the patch's identity, by which a later version of it knows an earlier one's
// restore installer.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/payload/format.h"
#include "pack/stub/identity.h"
#include "pack/stub/stub_resources.h"
#include "pack/walk.h"

namespace installer::packing {

struct Original {
  std::uint32_t kind = kOriginalUnrecorded;  // or kOriginalMissing, kOriginalHash
  std::uint64_t hash = 0;
  // kOriginalHash: the team's game file and its size, which the patch's file may be coded
  // against.
  fs::path file;
  std::uint64_t size = 0;
};

struct InstallerChoices {
  bool undo = false;
  std::string patchName;            // what the restore installer is named after
  std::vector<Original> originals;  // one for each of the walk's nodes; empty: none recorded
  std::uint64_t identity = 0;       // patchIdentity, where undo or the edition check needs it
  RestoreResources restoreResources;
};

// What a team keeps from one version of its patch to the next: the patch's name (`--name`, or
// else the installer's file name without ".exe") and its team (`--team`); not the version, nor
// a file name that `--name` stands in for.
std::uint64_t patchIdentity(const Identity& identity, const fs::path& output);

// What the options ask for: a restore installer named after `output` (installerName), the originals
// of `game` unless it is empty, and the patch's identity where either needs it. Fails as
// recordOriginals.
Result<InstallerChoices> choicesFor(bool undo, const Identity& identity, const fs::path& output,
                                    const fs::path& game, const Walk& walk);

// For each file of the walk, the file of the team's copy of the game at `game` that it is
// installed over: its hash, or missing. Fails as "<quoted path>: <reason>".
Result<std::vector<Original>> recordOriginals(const Walk& walk, const fs::path& game);

// The bytes of `original` (kOriginalHash) into `into`, which holds its size. Fails as
// "<quoted path>: <reason>", also where the file no longer holds the bytes recorded.
Result<> readOriginal(const Original& original, std::span<unsigned char> into);

}  // namespace installer::packing
