#pragma once

// Several items dropped on the tool together, which Explorer passes in an order of its own: the
// one folder among them is the patch, packed as a folder dropped alone is, and no other item is
// ever taken for the output.

#include "common/error.h"
#include "pack/command_line.h"

namespace installer::packing {

// The options with the drop's items sorted out: the folder as the patch and the installer beside
// it; an icon file as the installer's icon where it is the only one and --icon gives none; each
// other file named in a warning and left out. A folder followed by an installer or by a name that
// is not there is a folder and its output, as typed. Fails where the drop holds no folder, or more
// than one.
Result<Options> sortedDrop(Options options);

}  // namespace installer::packing
