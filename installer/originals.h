#pragma once

// What an install reads of the game before it writes anything, where its patch asks for it: each
// file it replaces, once, both to compare it with the edition of the game the patch was made
// for and to copy it into the restore installer; and the restore installers beside the game,
// which say what an earlier run or an earlier version of the patch replaced.

#include <string>
#include <vector>

#include "common/error.h"
#include "common/payload/tree.h"
#include "installer/original_reference.h"
#include "installer/staging.h"

namespace installer {

// What an install finishes once the patch is in place.
struct InstallNotes {
  std::vector<std::string> records;  // shown after the success record
  // The earlier version's restore installer that the new one, `restore`, takes over under
  // another name; empty: none.
  std::string replaced, restore;
  // What the patch's frames coded against originals decode with.
  FrameSources sources;
};

// Compares the game's files with the edition `patch` records, as they were before the patch
// (any version of it) where a restore installer of it says so, and writes its restore installer
// through `staging` (unless one that holds the originals from before this patch is there
// already), which puts it in place first; `ownFile` reads this installer's file. A failure is
// logged, once, and the caller abandons `staging`.
Result<InstallNotes> readOriginals(const PatchTree& patch, Staging& staging,
                                   const FileReader& ownFile);

// Removes `notes.replaced`, and shows the records.
void finishInstall(const InstallNotes& notes);

}  // namespace installer
