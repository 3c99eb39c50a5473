#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "tree/payload_format.h"

namespace installer {

struct TreeEntry {
  std::string name;
  bool isDir;
};

// The read-only patch tree: looks entries up by their exact '/'-separated path ("patch/www/x").
// It reads its payload where it lies (in the installer, a read-only mapping of the executable's
// own file); nothing is read before a lookup or the integrity check asks for it.
class PatchTree {
 public:
  PatchTree() = default;  // holds nothing

  // `payload` holds the table and everything it points to; `checksum` is the packer's digest.
  PatchTree(std::span<const unsigned char> payload, std::uint64_t entryCount,
            std::uint64_t checksum)
      : payload_(payload), entryCount_(entryCount), checksum_(checksum) {}

  // Copies what `view`, a part of the payload, shows into `into` (as many bytes) from where they
  // are stored; false when they cannot be read.
  using ViewReader = bool (*)(std::span<const unsigned char> view, unsigned char* into);

  // False when the packed bytes differ from what the packer recorded, as in an executable damaged
  // on its way to the player, or when `readContents` fails. Reads the whole payload once; lookups
  // may trust it afterwards, and never reach outside the payload. File contents are read through
  // `readContents`, piece by piece, where one is given: the installer reads them from its own
  // file, which costs less than the first touch of each page of its mapping.
  bool isIntact(ViewReader readContents = nullptr) const;

  // The directory's children in listing order. "." lists the single entry "patch".
  Result<std::vector<TreeEntry>> listDir(std::string_view path) const;

  // The file's contents where they lie in the payload, which nothing can write through the view
  // (in the installer, a read-only mapping of its own file); valid as long as the payload is.
  Result<std::span<const char>> readFile(std::string_view path) const;

 private:
  struct Children {
    std::uint64_t first, count;
  };
  PackedEntry entryAt(std::uint64_t index) const;
  std::string_view nameOf(const PackedEntry& entry) const;
  std::optional<PackedEntry> find(std::string_view path) const;
  std::optional<PackedEntry> findChild(Children children, std::string_view name) const;
  Children rootChildren() const { return {0, entryCount_ > 0 ? 1u : 0u}; }
  bool liesInside(const PackedEntry& entry) const;
  std::optional<std::uint64_t> contentHash(const PackedEntry& entry, ViewReader readContents,
                                           std::span<unsigned char> buffer) const;

  std::span<const unsigned char> payload_;
  std::uint64_t entryCount_ = 0;
  std::uint64_t checksum_ = 0;
};

// Where the payload lies in an installer's file, as its trailer tells; nothing when the file
// ends in no trailer of this format (a truncated file, a bare stub) or the trailer points outside
// the file. A signed Windows file is looked at before its certificate table.
std::optional<PatchTree> appendedTree(std::span<const unsigned char> file);

// The tree that this installer carries, set by `main` from its own file.
extern PatchTree patchTree;

}  // namespace installer
