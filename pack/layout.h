#pragma once

// The patch folder as a whole: laid out like the game folder, with the game's www folder at its
// top, and holding nothing that is the game's own rather than the patch's.

#include "pack/walk.h"

namespace installer::packing {

// Reports, among the walk's findings, a patch folder packed a level too high or too low, one
// without a www folder, and the game's own files: its program and runtime (refused unless
// `allowRuntimeFiles`, then a warning) and a player's saves (always refused).
void checkLayout(Walk& walk, bool allowRuntimeFiles);

}  // namespace installer::packing
