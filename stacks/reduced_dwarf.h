#pragma once

// The debug information reduced to what libbacktrace reads to resolve a stack, and nothing else:
// each unit's own entry with the attributes that lead to its lines and its code, and the
// functions and inlined calls that have code, each with its code's addresses, its call's file
// and line, and its name already as a frame shows it (installer/log/function_name.h). They keep
// their nesting; the entries between them (lexical blocks, namespaces, classes, declarations,
// abstract instances) are left out, their frames kept in their place. libbacktrace then finds
// the same functions, inlined calls, names, files and lines as in the whole information.

#include <vector>

#include "common/error.h"
#include "stacks/debug_info.h"
#include "stacks/string_table.h"

namespace installer::stacks {

struct ReducedDwarf {
  std::vector<unsigned char> info, abbreviations;  // .debug_info, .debug_abbrev
};

// The units' names and strings go to `strings` (.debug_str); the line tables and range lists
// that the units point to stay as they are. Fails on forms that need sections left out
// (string and address indexes, supplementary files).
Result<ReducedDwarf> reducedDwarf(const std::vector<Unit>& units, const DwarfSections& sections,
                                  StringTable& strings);

}  // namespace installer::stacks
