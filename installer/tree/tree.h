#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../error.h"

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
// Its contents stay in the executable image; nothing is read before a lookup asks for it.
class PatchTree {
 public:
  constexpr PatchTree(const unsigned char* base, const PackedEntry* entries,
                      const std::uint64_t* entryCount)
      : base_(base), entries_(entries), entryCount_(entryCount) {}

  // The directory's children in listing order. "." lists the single entry "patch".
  Result<std::vector<TreeEntry>> listDir(std::string_view path) const;

  // The file's bytes where they lie in the executable image, valid for the whole run. Nothing is
  // copied: the installer writes them to disk from there.
  Result<std::span<const char>> readFile(std::string_view path) const;

 private:
  struct Children {
    std::uint32_t first, count;
  };
  std::string_view nameOf(const PackedEntry& entry) const;
  const PackedEntry* find(std::string_view path) const;
  const PackedEntry* findChild(Children children, std::string_view name) const;

  const unsigned char* base_;
  const PackedEntry* entries_;
  const std::uint64_t* entryCount_;
};

// The tree that the build packed into this executable.
extern const PatchTree patchTree;

}  // namespace installer
