#pragma once

// What the walk and the layout check found, told to the team.

#include <vector>

#include "pack/walk.h"

namespace installer::packing {

// All findings at once, in path order, and how to build anyway where that is possible. True
// when one of them stops the build.
bool printFindings(std::vector<Finding>& findings, bool allowUnsafe);

}  // namespace installer::packing
