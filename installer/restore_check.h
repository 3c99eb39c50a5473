#pragma once

// What a restore installer reads of the game before it puts a file back: it puts back only a file
// that still holds the bytes the patch wrote, so that a file changed since (by the game's update,
// by the player) or another game's is never replaced by this one's original.

#include <string>

#include "common/error.h"
#include "common/payload/tree.h"

namespace installer {

// Whether the restore installer puts back its file `contents` (one it writes or keeps) at
// `destination`. Else the file is left as it is and, unless it holds its original already, named
// in a record, and `whole` becomes false. A failure is logged, once.
Result<bool> putsBack(const FileContents& contents, const std::string& destination, bool& whole);

}  // namespace installer
