#pragma once

// The debug information of an executable as GCC 12 writes it (DWARF 5), read as far as
// libbacktrace reads it to resolve a stack: every unit's tree of entries, each with the
// attributes that name functions, place their code and their calls, and the unit's own that
// lead to its lines. The rest (types, variables, locations, ...) is passed over.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace installer::stacks {

struct DwarfSections {
  std::span<const unsigned char> info, abbreviations, strings, lineStrings;
};

struct Attribute {
  std::uint64_t name = 0, form = 0;
  std::int64_t implicitConstant = 0;       // DW_FORM_implicit_const's, from the abbreviation
  std::span<const unsigned char> encoded;  // the value's bytes in .debug_info
};

struct Entry {
  std::uint64_t offset = 0;  // in .debug_info
  std::uint64_t tag = 0;
  std::vector<Attribute> attributes;  // those libbacktrace reads, in their order
  std::vector<Entry> children;
};

struct Unit {
  std::uint64_t offset = 0;  // of its header in .debug_info
  std::uint8_t type = 0, addressSize = 0;
  Entry root;
};

// Every unit of .debug_info. Fails on what GCC 12 does not write into an executable (64-bit
// DWARF, a version other than 5, type units) and on entries that end early.
Result<std::vector<Unit>> readUnits(const DwarfSections& sections);

// The attribute's value where its form is one of the constants (data, udata, flag,
// implicit_const), as libbacktrace takes a number.
std::optional<std::uint64_t> constantOf(const Attribute& attribute);

// The string of a string form (string, strp, line_strp); none for any other form and for an
// offset past its section.
std::optional<std::string_view> stringOf(const Attribute& attribute, const DwarfSections& sections);

// The .debug_info offset of the entry a reference form points to; none for other forms and for
// references into other files (type signatures, supplementary files).
std::optional<std::uint64_t> referenceOf(const Attribute& attribute, std::uint64_t unitOffset);

}  // namespace installer::stacks
