#pragma once

// Paths as text: UTF-8 for the program and the system calls, whatever the system's own form, and
// as the tool's messages show them.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace installer::packing {

namespace fs = std::filesystem;

// A path as UTF-8, and back.
std::string utf8(const fs::path& path);
fs::path pathOf(std::string_view utf8Text);

// The installer's file name as the patch is named after it: without ".exe", in any letter case.
// A Linux installer has no extension, so a name such as "MyPatch-1.2" stays whole.
std::string installerName(const fs::path& installer);

// A path in a message: as the user typed it, quoted only where it needs to be (quotedPath).
std::string shownPath(const fs::path& path);

// "<shown path>: <reason>"
std::unexpected<Error> fileError(const fs::path& path, const std::string& reason);

}  // namespace installer::packing
