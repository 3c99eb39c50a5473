#pragma once

// The restore installers beside the game: this patch's own from an earlier run, an earlier
// version's, which a new version takes over, and other patches', which name what to run first
// when a game file is not the edition's.

#include <string>
#include <vector>

#include "common/payload/tree.h"

namespace installer {

// A restore installer in the game folder. Its tree names each file as the patch it undoes
// stored it; an install looks its own files up by the same names.
struct RestoreFile {
  std::string name;
  PatchTree tree;
};

// The restore installers in the game folder: each file named "Restore <name>" that carries a
// sound restore tree. Files that cannot be read are left out.
std::vector<RestoreFile> restoreFilesHere();

}  // namespace installer
