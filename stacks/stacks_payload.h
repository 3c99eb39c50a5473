#pragma once

// What the .stacks section of a Windows executable holds (installer/log/stacks_section.h).

#include <vector>

#include "common/error.h"
#include "stacks/linked_executable.h"

namespace installer::stacks {

// The executable's debug information reduced (reduced_dwarf.h) with its line tables and range
// lists, and its function symbols with their names as frames show them, compressed. The same
// executable gives the same bytes.
Result<std::vector<unsigned char>> stacksSection(const LinkedExecutable& executable);

}  // namespace installer::stacks
