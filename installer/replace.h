#pragma once

#include <span>
#include <string>
#include <string_view>

#include "error.h"

namespace installer {

// Writes `bytes` to `destination` so that it holds either all of its old contents or all of the
// new ones, never a part: they go into a new temporary file beside it, which is then renamed over
// it. An existing destination must be writable, and its replacement keeps its attributes; a
// symbolic link there is replaced like a missing file. Temporary files of the same name that an
// earlier run left are removed first. Where the folder refuses the temporary file but the
// destination opens for writing, it is written in place instead. On a failure the temporary file
// is removed and the destination is as it was; errors name the destination and the failing step
// ("open", "write", "close", "rename", ...).
Result<> replaceFile(const std::string& destination, std::span<const char> bytes);

// The temporary file's name for a destination named `name`: hidden, so that file managers and the
// packer pass it by; with `tag` (random), so that it names no file the game has; and short enough
// for a file system's 255-byte limit whatever the length of `name`.
std::string temporaryName(const std::string& name, unsigned long long tag);

// Whether `candidate` is a temporary name for `name` with any tag.
bool isTemporaryNameOf(std::string_view candidate, const std::string& name);

}  // namespace installer
