#include "installer/original_reference.h"

#include "common/payload/bytes_hash.h"
#include "common/platform/platform.h"

namespace installer {
namespace {

bool isPlaced(const std::vector<PlacedBytes>& places, std::uint64_t index) {
  return index < places.size() && !places[index].file.empty();
}

bool hasEveryOriginal(const std::vector<FramedFile>& files, const FrameSources& sources) {
  for (const FramedFile& file : files) {
    if (file.entry.compressed == kAgainstOriginal && !isPlaced(sources.originals, file.index))
      return false;
  }
  return true;
}

bool isInstalledWhole(const std::vector<FramedFile>& files, const FrameSources& sources) {
  for (const FramedFile& file : files) {
    if (!isPlaced(sources.installed, file.index)) return false;
  }
  return true;
}

// The bytes at `place`, appended to `into`, which must hash to `hash`.
std::expected<void, ContentsFailure> append(const PlacedBytes& place, std::uint64_t hash,
                                            std::vector<unsigned char>& into) {
  auto file = platform::openForReading(place.file, place.file);
  if (!file) return std::unexpected(ContentsFailure{false, file.error()});
  const std::size_t at = into.size();
  into.resize(at + static_cast<std::size_t>(place.size));
  const std::span<unsigned char> bytes = std::span(into).subspan(at);
  auto read = platform::readAt(*file, place.offset, bytes, place.file);
  platform::closeInput(*file);
  if (!read) return std::unexpected(ContentsFailure{false, read.error()});
  // Compared before the install began: another program has written it since.
  if (hashBytes(bytes.data(), bytes.size()) != hash)
    return std::unexpected(
        ContentsFailure{false, Error(place.file + " changed while the installer ran")});
  return {};
}

}  // namespace

std::expected<FrameHelp, ContentsFailure> readFrameHelp(const PatchTree& patch,
                                                        const FrameSources& sources,
                                                        std::size_t frame,
                                                        std::vector<unsigned char>& into) {
  const std::vector<FramedFile> files = patch.filesOfFrame(frame);
  const bool reference = hasEveryOriginal(files, sources);
  // undecodableFile has refused the install otherwise.
  if (!reference && !isInstalledWhole(files, sources))
    return std::unexpected(ContentsFailure{false, Error("the original of a file is not here")});
  const std::uint64_t limit =
      reference ? patch.frames()[frame].referenceSize : patch.frames()[frame].decodedSize;
  into.clear();
  into.reserve(static_cast<std::size_t>(limit));
  for (const FramedFile& file : files) {
    if (reference && file.entry.compressed != kAgainstOriginal) continue;
    const PlacedBytes& place =
        reference ? sources.originals[file.index] : sources.installed[file.index];
    if (place.size > limit - into.size())
      return std::unexpected(ContentsFailure{true, Error("a frame's files outgrow it")});
    auto appended = append(place, reference ? file.entry.originalHash : file.entry.dataHash, into);
    if (!appended) return std::unexpected(appended.error());
  }
  return reference ? FrameHelp::Reference : FrameHelp::Decoded;
}

std::optional<std::uint64_t> undecodableFile(const PatchTree& patch, const FrameSources& sources) {
  for (std::size_t frame = 0; frame < patch.frames().size(); ++frame) {
    if (patch.frames()[frame].referenceSize == 0) continue;
    const std::vector<FramedFile> files = patch.filesOfFrame(frame);
    if (hasEveryOriginal(files, sources) || isInstalledWhole(files, sources)) continue;
    for (const FramedFile& file : files) {
      if (file.entry.compressed == kAgainstOriginal && !isPlaced(sources.originals, file.index))
        return file.index;
    }
  }
  return std::nullopt;
}

}  // namespace installer
