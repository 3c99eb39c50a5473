#pragma once

// The output's name against the platform its stub is for: players double-click a Windows
// installer, and a Linux one named like it would not start on Windows at all.

#include <filesystem>
#include <optional>
#include <string>

#include "pack/stub/stub_image.h"

namespace installer::packing {

struct NameProblem {
  bool refused;  // else a warning
  std::string text;
};

// Nothing when the name suits the platform. `output` and `stub` are named as the user typed them.
std::optional<NameProblem> outputNameProblem(StubKind kind, const fs::path& output,
                                             const fs::path& stub);

// Why the restore installer that an installer packed with --undo writes beside the game could not
// be named after `output` on the stub's platform, or nothing: "Restore <name>" (with ".exe" on
// Windows, and " (2)" up to " (100)" where another patch's restore installer holds the name) must
// be a name the player's system can create and the installer's check of its table takes.
std::optional<std::string> restoreNameProblem(StubKind kind, const fs::path& output);

}  // namespace installer::packing
