#include "installer/space_needed.h"

#include "common/installed_name.h"
#include "common/path.h"

namespace installer {
namespace {

std::uint64_t inBlocks(std::uint64_t size, std::uint64_t block) {
  return block == 0 ? size : (size + block - 1) / block * block;
}

// The size of the game's file at `path`; 0 where there is none.
std::uint64_t sizeOf(const std::string& path) {
  if (platform::pathKind(path) != platform::PathKind::Other) return 0;
  auto file = platform::openForReading(path, "");
  if (!file) return 0;
  platform::closeInput(*file);
  return file->size;
}

struct Walk {
  const PatchTree& patch;
  std::uint64_t block;
  std::uint64_t files = 0, originals = 0;

  // As the install walks it: names decoded as it decodes them, and those it cannot left out.
  void folder(const std::string& treePath, const std::string& relDir) {
    auto listing = patch.listDir(treePath);
    if (!listing) return;
    for (const TreeEntry& entry : *listing) {
      const std::string childTree = joinPath(treePath, entry.name, kTreePathStyle);
      if (entry.isDir) {
        const std::string path = joinPath(relDir, entry.name, kTreePathStyle);
        if (platform::pathKind(path) == platform::PathKind::Missing) files += block;
        folder(childTree, path);
        continue;
      }
      auto contents = patch.readFile(childTree);
      auto installed = installedName(entry.name, relDir, platform::kPathStyle);
      if (!contents || contents->action != kWrites || !installed) continue;
      files += inBlocks(contents->size, block);
      originals += sizeOf(joinPath(relDir, *installed, platform::kPathStyle));
    }
  }
};

// The restore file: the image, the originals, the table, the names, the trailer, and the padding
// between them.
std::uint64_t restoreSize(const PatchTree& patch, std::uint64_t originals) {
  const PayloadTrailer& trailer = patch.trailer();
  return trailer.contentsOffset + originals + trailer.entryCount * sizeof(PackedEntry) +
         trailer.namesSize + sizeof(PayloadTrailer) + 2 * kTableAlignment;
}

// Sizes are told in tenths of a MB (1,048,576 bytes): what is needed rounded up, what is free
// rounded down, so that freeing the difference is always enough.
constexpr std::uint64_t kTenth = (1 << 20) / 10;

std::string megabytes(std::uint64_t tenths) {
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

}  // namespace

SpaceNeeded spaceNeeded(const PatchTree& patch, std::uint64_t blockSize) {
  Walk walk{patch, blockSize};
  walk.folder("patch", "./");
  SpaceNeeded needed{walk.files, 0};
  if (patch.trailer().writesRestore != 0)
    needed.restore = inBlocks(restoreSize(patch, walk.originals), blockSize);
  return needed;
}

std::optional<std::string> spaceNote(SpaceNeeded needed, std::uint64_t free) {
  const std::uint64_t total = needed.patch + needed.restore;
  if (free >= total) return std::nullopt;
  const std::uint64_t neededTenths = (total + kTenth - 1) / kTenth, freeTenths = free / kTenth;
  const std::string what =
      needed.restore != 0 ? "The patch and its restore file need " : "The patch needs ";
  return what + megabytes(neededTenths) + " free on this disk, and " + megabytes(freeTenths) +
         " are free: free " + megabytes(neededTenths - freeTenths) +
         " more, then start the installer again.";
}

}  // namespace installer
