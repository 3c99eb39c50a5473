// The payload is found from the trailer at the file's end. Every number is read from untrusted
// bytes and checked before it is used.

#include "common/payload/appended_tree.h"

#include <cstring>
#include <memory>

#include "common/payload/file_digest.h"

namespace installer {
namespace {

// Where the trailer ends: the file's end, or, in a signed Windows file, the start of the
// certificate table that signing appended.
std::uint64_t endBeforeSignature(const ImageSignature& signature, std::uint64_t fileSize) {
  const std::uint64_t table = signature.tableAt, size = signature.tableSize;
  if (size == 0 || table > fileSize || size != fileSize - table) return fileSize;
  return table;
}

struct Trailer {
  PayloadTrailer fields;
  std::uint64_t start;  // in the file
};

// The trailer that ends at `end`, or before at most 7 bytes of zero padding: signing pads the
// file to 8 bytes before its table; the tool already ends the file there, but a file padded
// anyway is read the same.
Result<std::optional<Trailer>> trailerBefore(std::uint64_t end, const FileReader& read) {
  unsigned char tail[sizeof(PayloadTrailer) + kTrailerAlignment - 1];
  const std::uint64_t size = std::min<std::uint64_t>(end, sizeof tail);
  const std::uint64_t start = end - size;
  if (auto got = read(start, {tail, size}); !got) return std::unexpected(got.error());
  for (std::uint64_t padding = 0; padding < kTrailerAlignment; ++padding) {
    if (size < sizeof(PayloadTrailer) + padding) break;
    PayloadTrailer trailer;
    std::memcpy(&trailer, tail + size - padding - sizeof trailer, sizeof trailer);
    if (std::string_view(trailer.magic, sizeof trailer.magic) == kPayloadMagic)
      return Trailer{trailer, end - padding - sizeof trailer};
    if (tail[size - padding - 1] != 0) break;
  }
  return std::nullopt;
}

// Where the table, the frames, the names and the restore resources lie, if the trailer's numbers
// fit the file: from the
// first multiple of 8 after the contents to at most 7 bytes of padding before the trailer.
struct Meta {
  std::uint64_t offset, size;
};

std::uint64_t paddingTo8(std::uint64_t offset) { return (8 - offset % 8) % 8; }

std::optional<Meta> metaOf(const PayloadTrailer& trailer, std::uint64_t trailerStart) {
  if (trailer.version != kPayloadVersion || trailer.contentsOffset > trailerStart ||
      trailer.contentsSize > trailerStart - trailer.contentsOffset ||
      trailer.entryCount > trailerStart / sizeof(PackedEntry) || trailer.entryCount > UINT32_MAX ||
      trailer.frameCount > trailerStart / sizeof(PackedFrame) || trailer.namesSize > UINT32_MAX ||
      trailer.restoreResourcesSize > trailerStart)
    return std::nullopt;
  const std::uint64_t contentsEnd = trailer.contentsOffset + trailer.contentsSize;
  const Meta meta{contentsEnd + paddingTo8(contentsEnd),
                  trailer.entryCount * sizeof(PackedEntry) +
                      trailer.frameCount * sizeof(PackedFrame) + trailer.namesSize +
                      trailer.restoreResourcesSize};
  if (meta.offset > trailerStart || meta.size > trailerStart - meta.offset ||
      trailerStart - meta.offset - meta.size >= 8)
    return std::nullopt;
  return meta;
}

// The checksum over everything the trailer covers but the contents.
Result<std::uint64_t> digestOf(const FileReader& read, const ImageSignature& signature,
                               const PayloadTrailer& trailer, std::uint64_t trailerStart) {
  auto piece = std::make_unique_for_overwrite<unsigned char[]>(kPieceSize);
  FileDigest digest(signature);
  auto image = readInPieces(read, 0, trailer.contentsOffset, {piece.get(), kPieceSize},
                            [&](std::uint64_t at, auto bytes) { digest.addImage(at, bytes); });
  if (!image) return std::unexpected(image.error());
  const std::uint64_t contentsEnd = trailer.contentsOffset + trailer.contentsSize;
  auto rest = readInPieces(read, contentsEnd, trailerStart - contentsEnd, {piece.get(), kPieceSize},
                           [&](std::uint64_t, auto bytes) { digest.add(bytes); });
  if (!rest) return std::unexpected(rest.error());
  digest.addTrailer(trailer);
  return digest.value();
}

// The image's signature, which tells where the file's own bytes end, and the trailer found there.
struct FileEnd {
  ImageSignature signature;
  std::optional<Trailer> trailer;
};

Result<FileEnd> fileEndOf(std::uint64_t fileSize, const FileReader& read) {
  unsigned char header[kImageHeaderSize];
  const std::uint64_t headerSize = std::min<std::uint64_t>(fileSize, sizeof header);
  if (auto got = read(0, {header, headerSize}); !got) return std::unexpected(got.error());
  const ImageSignature signature = imageSignatureOf({header, headerSize});
  auto trailer = trailerBefore(endBeforeSignature(signature, fileSize), read);
  if (!trailer) return std::unexpected(trailer.error());
  return FileEnd{signature, *trailer};
}

}  // namespace

Result<std::optional<PatchTree>> appendedTree(std::uint64_t fileSize, const FileReader& read) {
  auto end = fileEndOf(fileSize, read);
  if (!end) return std::unexpected(end.error());
  const ImageSignature& signature = end->signature;
  const std::optional<Trailer>& trailer = end->trailer;
  if (!trailer) return std::nullopt;
  const PayloadTrailer& fields = trailer->fields;
  const std::uint64_t trailerStart = trailer->start;
  const std::optional<Meta> meta = metaOf(fields, trailerStart);
  if (!meta) return std::nullopt;
  auto digest = digestOf(read, signature, fields, trailerStart);
  if (!digest) return std::unexpected(digest.error());
  if (*digest != fields.checksum) return std::nullopt;
  // Read only now that the checksum holds, so that a damaged size cannot ask for any amount of
  // memory.
  std::vector<unsigned char> bytes(meta->size);
  if (auto got = read(meta->offset, bytes); !got) return std::unexpected(got.error());
  PatchTree tree(std::move(bytes), fields);
  if (!tree.isWellFormed()) return std::nullopt;
  return tree;
}

Result<bool> endsInPayloadTrailer(std::uint64_t fileSize, const FileReader& read) {
  auto end = fileEndOf(fileSize, read);
  if (!end) return std::unexpected(end.error());
  return end->trailer.has_value();
}

}  // namespace installer
