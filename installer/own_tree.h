#pragma once

#include "common/payload/tree.h"

namespace installer {

// The tree that this installer carries, set by `main` from its own file.
extern PatchTree patchTree;

}  // namespace installer
