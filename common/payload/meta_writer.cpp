/*
 * Writes everything that follows an installer's contents, in file order: zeros up to a multiple of
 * 8, the table, the frames, the names, the restore resources, zeros up to a multiple of 8, then
 * the trailer. Each part goes into the digest before the sink, so the trailer's checksum covers
 * them in the order the installer reads them back; the caller must already have fed the image
 * before the contents into `digest`. The structures are copied as raw memory, which matches the
 * format only on a little-endian machine, hence the assertion.
 */
#include "common/payload/meta_writer.h"

#include <bit>
#include <cstring>

namespace installer {
namespace {

// The format is little-endian; the structures are written as they lie in memory.
static_assert(std::endian::native == std::endian::little);

// The outer modulo makes an aligned offset need nothing: offset 40 to 16 gives (16 - 8) % 16 = 8,
// offset 48 gives (16 - 0) % 16 = 0.
std::uint64_t paddingTo(std::uint64_t offset, std::uint64_t alignment) {
  return (alignment - offset % alignment) % alignment;
}

template <class T>
std::span<const unsigned char> bytesOf(const T* data, std::size_t count) {
  return {reinterpret_cast<const unsigned char*>(data), count * sizeof(T)};
}

}  // namespace

std::uint64_t contentsOffsetAfter(std::uint64_t stubSize) {
  return stubSize + paddingTo(stubSize, kPayloadAlignment);
}

Result<> writeMeta(const PayloadMeta& meta, FileDigest& digest, const ByteSink& sink) {
  const unsigned char zeros[kTrailerAlignment] = {};
  const std::uint64_t contentsEnd = meta.contentsOffset + meta.contentsSize;
  const std::uint64_t tablePadding = paddingTo(contentsEnd, kTableAlignment);
  // Computed ahead so the trailer lands on a multiple of 8: contents ending at 100 take 4 zeros to
  // 104, one entry ends at 168, 5 name bytes end at 173, so 3 zeros follow to 176.
  const std::uint64_t metaEnd =
      contentsEnd + tablePadding + meta.table.size() * sizeof(PackedEntry) +
      meta.frames.size() * sizeof(PackedFrame) + meta.names.size() + meta.restoreResources.size();
  const std::span<const unsigned char> parts[] = {
      {zeros, tablePadding},
      bytesOf(meta.table.data(), meta.table.size()),
      bytesOf(meta.frames.data(), meta.frames.size()),
      bytesOf(meta.names.data(), meta.names.size()),
      meta.restoreResources,
      {zeros, paddingTo(metaEnd, kTrailerAlignment)},
  };
  for (std::span<const unsigned char> part : parts) {
    digest.add(part);
    // Stops at the first failed write and returns its error.
    if (auto written = sink(part); !written) return written;
  }
  PayloadTrailer trailer{meta.contentsOffset,
                         meta.contentsSize,
                         meta.table.size(),
                         meta.names.size(),
                         0,
                         kPayloadVersion,
                         static_cast<std::uint32_t>(meta.frames.size()),
                         meta.writesRestore ? 1u : 0u,
                         meta.patchNameSize,
                         meta.restores,
                         meta.identity,
                         meta.restoreResourcesAt,
                         meta.restoreResourcesSpan,
                         static_cast<std::uint32_t>(meta.restoreResources.size()),
                         {}};
  std::memcpy(trailer.magic, kPayloadMagic.data(), sizeof trailer.magic);
  digest.addTrailer(trailer);
  // The digest took the trailer with its checksum field as zero, as the installer does when it
  // checks it.
  trailer.checksum = digest.value();
  return sink(bytesOf(&trailer, 1));
}

}  // namespace installer
