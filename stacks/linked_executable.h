#pragma once

// A Windows executable as the linker wrote it, before its stacks are packed: its sections, its
// debug information (.debug_*, at its end) and its symbol table, and the same image with the
// .stacks section in place of the two.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "pack/stub/pe_image.h"
#include "stacks/debug_info.h"

namespace installer::stacks {

struct Symbol {
  std::uint64_t address;  // where the image is loaded at its preferred address
  std::string name;       // as the symbol table spells it
};

struct LinkedExecutable {
  packing::PeImage image;          // its section names in the file's bytes
  std::size_t loadedSections = 0;  // those before the debug information
  DwarfSections dwarf;
  std::span<const unsigned char> lines, rangeLists;  // .debug_line, .debug_rnglists
  std::vector<Symbol> functions;  // the symbols of functions, in the table's order
};

// Fails where the file is no PE32+ image, has no debug information, or has sections or bytes
// after its debug information.
Result<LinkedExecutable> readLinked(std::span<const unsigned char> file);

// The image without its debug information and symbol table, with a .stacks section holding
// `stacks` after its other sections instead, and its checksum made again.
std::vector<unsigned char> withStacks(std::span<const unsigned char> file,
                                      const LinkedExecutable& executable,
                                      std::span<const unsigned char> stacks);

}  // namespace installer::stacks
