#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace installer {

struct TreeEntry {
  std::string name;
  bool isDir;
};

// One entry of the table the packer assembles into the executable. Offsets count from the
// table's base; a directory's children are the `childCount` entries from `firstChild` on, in
// byte order of their names.
struct PackedEntry {
  std::uint64_t nameOffset;
  std::uint64_t nameSize;
  std::uint64_t dataOffset;
  std::uint64_t dataSize;
  std::uint32_t isDir;
  std::uint32_t firstChild;
  std::uint32_t childCount;
  std::uint32_t unused;
};

// The read-only patch tree: looks entries up by their exact '/'-separated path ("patch/www/x").
// Its contents stay in the executable image; nothing is read before a lookup or the integrity
// check asks for it.
class PatchTree {
 public:
  // `size` bytes from `base` hold the table and everything it points to; `checksum` is the
  // packer's digest of them.
  constexpr PatchTree(const unsigned char* base, const PackedEntry* entries,
                      const std::uint64_t* entryCount, const std::uint64_t* size,
                      const std::uint64_t* checksum)
      : base_(base), entries_(entries), entryCount_(entryCount), size_(size), checksum_(checksum) {}

  // False when the packed bytes differ from what the packer recorded, as in an executable damaged
  // on its way to the player. Reads the whole payload once; lookups may trust it afterwards.
  bool isIntact() const;

  // The directory's children in listing order. "." lists the single entry "patch".
  Result<std::vector<TreeEntry>> listDir(std::string_view path) const;

  // A copy of the file's contents that the caller owns.
  Result<std::vector<char>> readFile(std::string_view path) const;

 private:
  struct Children {
    std::uint32_t first, count;
  };
  std::string_view nameOf(const PackedEntry& entry) const;
  const PackedEntry* find(std::string_view path) const;
  const PackedEntry* findChild(Children children, std::string_view name) const;
  bool liesInside(const PackedEntry& entry) const;

  const unsigned char* base_;
  const PackedEntry* entries_;
  const std::uint64_t* entryCount_;
  const std::uint64_t* size_;
  const std::uint64_t* checksum_;
};

// The tree that the build packed into this executable.
extern const PatchTree patchTree;

}  // namespace installer
