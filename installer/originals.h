#pragma once

// What an install reads of the game before it writes anything, where its patch asks for it: each
// file it replaces, once, both to compare it with the edition of the game the patch was made
// for and to copy it into the restore installer.

#include <optional>
#include <string>

#include "common/error.h"
#include "common/payload/tree.h"
#include "installer/staging.h"

namespace installer {

// Compares the game's files with the edition `patch` records, and writes its restore installer
// through `staging` (unless one that holds the originals from before this patch is there
// already), which puts it in place first; `ownFile` reads this installer's file. Returns the
// record to show after the success record, naming the restore installer; none when the patch
// writes none. A failure is logged, once, and the caller abandons `staging`.
Result<std::optional<std::string>> readOriginals(const PatchTree& patch, Staging& staging,
                                                 const FileReader& ownFile);

}  // namespace installer
