#pragma once

// Build-time rules for the names in a patch tree: what would not come out on a player's machine
// as the translation team meant it. The packer applies them to every entry.

#include <optional>
#include <string>
#include <string_view>

#include "common/path.h"

namespace installer {

// Installed paths as the Windows build reads them (both separators, drives), written with '/'.
inline constexpr PathStyle kCheckedPathStyle{'/', "/\\", true};

// Why Windows cannot create a file or folder named `name` (one path element), or nothing.
std::optional<std::string> windowsNameProblem(std::string_view name);

// Equal for two paths that Windows takes for the same one: letters compared without case.
// Folds the letters that the C library's current locale knows: all of them in C.UTF-8, which the
// packer chooses where the build machine has it, else ASCII letters only.
std::string caseFolded(std::string_view path);

}  // namespace installer
