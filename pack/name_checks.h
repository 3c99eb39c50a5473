#pragma once

// The checks that find entries which would not install as meant on a player's machine.

#include <optional>
#include <string>

#include "pack/walk.h"

namespace installer::packing {

// Everything that would go wrong with one stored name, of the entry at `path` in `folder` (in
// Walk::folders).
void checkName(Walk& walk, const fs::path& path, const std::string& name, bool isDir,
               std::uint32_t folder);

// Files whose installed paths Windows takes for one path, or for a folder another file needs.
void checkClashes(Walk& walk);

// The path in the game folder that the file `node` installs as ("www/data/System.json"), as the
// Windows build reads it; nothing when its name cannot be installed, which checkName reports.
std::optional<std::string> installedPath(const Walk& walk, const Node& node);

}  // namespace installer::packing
