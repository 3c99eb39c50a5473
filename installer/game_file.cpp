#include "installer/game_file.h"

#include <algorithm>
#include <memory>

#include "common/payload/bytes_hash.h"
#include "common/payload/tree.h"
#include "common/platform/platform.h"

namespace installer {

Result<std::optional<GameFile>> readGameFile(const std::string& path, const ByteSink* use,
                                             std::uint64_t unlessSize) {
  if (platform::pathKind(path) != platform::PathKind::Other) return std::nullopt;
  auto file = platform::openForReading(path, path);
  if (!file) return std::unexpected(file.error());
  const bool withBytes = file->size != unlessSize;
  auto piece = std::make_unique_for_overwrite<unsigned char[]>(kPieceSize);
  BytesHash hash;
  Result<> done;
  for (std::uint64_t at = 0; done && at < file->size;) {
    const std::span<unsigned char> part(
        piece.get(),
        static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, file->size - at)));
    done = platform::readAt(*file, at, part, path);
    if (done && use) done = (*use)(withBytes ? part : part.first(0));
    hash.add(part.data(), part.size());
    at += part.size();
  }
  platform::closeInput(*file);
  if (!done) return std::unexpected(done.error());
  return GameFile{hash.value(), file->size};
}

}  // namespace installer
