/*
 * Builds a restore installer file in a fixed order: begin copies this installer's image with
 * signed header fields cleared and the restore resources put in, write appends the originals'
 * bytes, restores, keeps and removesFolder mark table entries, and finish appends the table, names
 * and trailer. The digest covers the image bytes as written and goes to writeMeta at the end.
 */
#include "installer/restore_installer.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace installer {
namespace {

// Puts into `bytes`, which stand at `offset` of the image, the restore installer's resource
// section where it overlaps them: the bytes the payload holds, then zeros.
void putRestoreResources(const PatchTree& patch, std::uint64_t offset,
                         std::span<unsigned char> bytes) {
  const PayloadTrailer& trailer = patch.trailer();
  const std::span<const unsigned char> section = patch.restoreResources();
  // The overlap of these bytes with the section's span; for bytes at 4096 of size 4096 and a
  // section at 6000 spanning 1000 it is 6000 to 7000. Where start is not below end, nothing is
  // changed.
  const std::uint64_t start = std::max(offset, trailer.restoreResourcesAt);
  const std::uint64_t end =
      std::min(offset + bytes.size(), trailer.restoreResourcesAt + trailer.restoreResourcesSpan);
  for (std::uint64_t at = start; at < end; ++at) {
    const std::uint64_t inSection = at - trailer.restoreResourcesAt;
    // The span can be longer than the stored section; the rest of it is zeros.
    bytes[at - offset] = inSection < section.size() ? section[inSection] : 0;
  }
}

}  // namespace

std::string restoreFileName(std::string_view patchName, int copy) {
  std::string name = "Restore " + std::string(patchName);
  // Copy 1, the default, takes no number, so the second is "Restore X (2)".
  if (copy > 1) name += " (" + std::to_string(copy) + ")";
#ifdef _WIN32
  name += ".exe";
#endif
  return name;
}

RestoreInstaller::RestoreInstaller(platform::OpenFile file, std::string shownAs,
                                   const PatchTree& patch, const RestoreTree& tree)
    : file_(file), shownAs_(std::move(shownAs)), digest_(ImageSignature{}) {
  meta_.contentsOffset = patch.trailer().contentsOffset;
  meta_.table = tree.table;
  meta_.names = tree.names;
  meta_.restores = patch.trailer().checksum;
  meta_.identity = patch.trailer().identity;
}

RestoreInstaller::RestoreInstaller(RestoreInstaller&& other) noexcept
    : file_(std::exchange(other.file_, std::nullopt)),
      shownAs_(std::move(other.shownAs_)),
      meta_(std::move(other.meta_)),
      restored_(other.restored_),
      digest_(other.digest_) {}

// A moved-from installer and a finished one both hold no file, so the file is closed only once.
RestoreInstaller::~RestoreInstaller() {
  if (file_) (void)platform::closeFile(*file_, shownAs_);
}

Result<RestoreInstaller> RestoreInstaller::begin(platform::OpenFile file, std::string shownAs,
                                                 const PatchTree& patch, const FileReader& ownFile,
                                                 const RestoreTree& tree) {
  // On a failed image the installer is dropped here, which closes the file.
  RestoreInstaller restore(file, std::move(shownAs), patch, tree);
  if (auto image = restore.writeImage(ownFile, patch); !image)
    return std::unexpected(image.error());
  return restore;
}

Result<> RestoreInstaller::writeOut(std::span<const unsigned char> bytes) {
  return platform::writeFile(*file_, bytes, shownAs_);
}

// A signature covers the file it was made for only: the copy clears what it set in the header.
Result<> RestoreInstaller::writeImage(const FileReader& ownFile, const PatchTree& patch) {
  const std::uint64_t size = patch.trailer().contentsOffset;
  auto piece = std::make_unique_for_overwrite<unsigned char[]>(kPieceSize);
  const std::size_t headerSize =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kImageHeaderSize));
  if (auto got = ownFile(0, {piece.get(), headerSize}); !got) return got;
  const ImageSignature signature = imageSignatureOf({piece.get(), headerSize});
  digest_ = FileDigest(signature);
  Result<> written;
  auto read = readInPieces(ownFile, 0, size, {piece.get(), kPieceSize},
                           [&](std::uint64_t at, std::span<unsigned char> bytes) {
                             // After a failed write the remaining pieces are still read but
                             // neither changed nor written, and that first error is returned.
                             if (!written) return;
                             // Resources are put in and signed fields cleared before hashing, so
                             // that the digest matches the bytes written.
                             putRestoreResources(patch, at, bytes);
                             clearSignedFields(signature, at, bytes);
                             digest_.addImage(at, bytes);
                             written = writeOut(bytes);
                           });
  if (!read) return read;
  return written;
}

Result<> RestoreInstaller::write(std::span<const unsigned char> bytes) {
  meta_.contentsSize += bytes.size();
  return writeOut(bytes);
}

void RestoreInstaller::restores(std::uint64_t index, std::uint64_t size, std::uint64_t hash) {
  PackedEntry& entry = meta_.table[index];
  entry.action = kWrites;
  // Each original starts where the originals recorded before it end, so a call must follow that
  // original's writes.
  entry.dataOffset = restored_;
  entry.dataSize = size;
  entry.dataHash = hash;
  restored_ += size;
}

void RestoreInstaller::keeps(std::uint64_t index) { meta_.table[index].action = kKeeps; }

void RestoreInstaller::removesFolder(std::uint64_t index) { meta_.table[index].action = kRemoves; }

Result<> RestoreInstaller::finish() {
  auto written = writeMeta(meta_, digest_, [&](auto bytes) { return writeOut(bytes); });
  // The file is taken before closing so that the destructor does not close it again; a failed meta
  // write is returned ahead of a close error.
  const platform::OpenFile file = *std::exchange(file_, std::nullopt);
  auto closed = platform::closeFile(file, shownAs_);
  if (!written) return written;
  return closed;
}

}  // namespace installer
