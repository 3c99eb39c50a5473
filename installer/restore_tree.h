#pragma once

// The tree of the restore installer that an install writes: this patch's, joined with the files
// of an earlier version's restore installer that this version does not write, so that one restore
// puts back what every version changed.

#include <cstdint>
#include <string>
#include <vector>

#include "common/payload/format.h"
#include "common/payload/tree.h"

namespace installer {

inline constexpr std::uint64_t kNoEntry = UINT64_MAX;

struct RestoreTree {
  // Laid out as a payload's table: "patch" first, each folder's children after it, in byte order
  // of their names. Each file is removed where it holds the bytes that the patch (or, for a file
  // of the earlier restore installer alone, that installer's patch) wrote, until the install
  // records what else to do.
  std::vector<PackedEntry> table;
  std::string names;
  // For each entry, the entry of the same name in this patch's table and in the earlier restore
  // installer's; kNoEntry where there is none. A name that is a folder in one and a file in the
  // other is the patch's.
  std::vector<std::uint64_t> patch, earlier;

  std::string_view nameOf(std::uint64_t index) const {
    return std::string_view(names).substr(table[index].nameOffset, table[index].nameSize);
  }
};

// Empty for two trees without entries. `earlier` may be null.
RestoreTree restoreTree(const PatchTree& patch, const PatchTree* earlier);

}  // namespace installer
