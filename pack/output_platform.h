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

}  // namespace installer::packing
