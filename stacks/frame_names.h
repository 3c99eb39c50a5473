#pragma once

// The name that libbacktrace gives a function or an inlined call of the debug information, found
// as it finds it: its linkage name first; else the name of the entry it is an instance
// (abstract origin) or the definition of (its declaration), that entry's own linkage name before
// the name of the declaration it defines, before its plain name; else its own plain name.

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "stacks/debug_info.h"

namespace installer::stacks {

// Every entry of the units by its offset, with the offset of its unit.
class EntryIndex {
 public:
  explicit EntryIndex(const std::vector<Unit>& units);

  struct Found {
    const Entry* entry;
    std::uint64_t unitOffset;
  };
  std::optional<Found> find(std::uint64_t offset) const;

 private:
  void add(const Entry& entry, std::uint64_t unitOffset);
  std::unordered_map<std::uint64_t, Found> entries_;
};

// None where libbacktrace finds no name, and so shows no frame for the entry.
std::optional<std::string_view> recordedName(const Entry& entry, std::uint64_t unitOffset,
                                             const EntryIndex& index,
                                             const DwarfSections& sections);

}  // namespace installer::stacks
