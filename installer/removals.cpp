#include "installer/removals.h"

#include <memory>

#include "common/payload/bytes_hash.h"
#include "common/payload/tree.h"
#include "common/platform/platform.h"
#include "installer/log/log.h"

namespace installer {
namespace {

// Whether the file at `path` holds the bytes whose hash is `hash`; false where it cannot be read.
bool holds(const std::string& path, std::uint64_t hash) {
  auto file = platform::openForReading(path, path);
  if (!file) return false;
  auto piece = std::make_unique_for_overwrite<unsigned char[]>(kPieceSize);
  BytesHash bytes;
  const FileReader read = [&](std::uint64_t offset, std::span<unsigned char> into) {
    return platform::readAt(*file, offset, into, path);
  };
  auto got = readInPieces(read, 0, file->size, {piece.get(), kPieceSize},
                          [&](std::uint64_t, auto part) { bytes.add(part.data(), part.size()); });
  platform::closeInput(*file);
  return got && bytes.value() == hash;
}

}  // namespace

void Removals::removeAll() const {
  for (const File& file : files_) {
    if (platform::pathKind(file.path) != platform::PathKind::Other) continue;
    if (holds(file.path, file.hash)) {
      platform::removeFile(file.path);
    } else {
      Log.Info(kInstallerSource, "Kept", file.path + ":",
               "it was changed after the patch was installed.");
    }
  }
  for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
    platform::removeFolder(*folder);
  }
}

}  // namespace installer
