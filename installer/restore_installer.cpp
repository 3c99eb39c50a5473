#include "installer/restore_installer.h"

#include <memory>

namespace installer {

std::string restoreFileName(std::string_view patchName, int copy) {
  std::string name = "Restore " + std::string(patchName);
  if (copy > 1) name += " (" + std::to_string(copy) + ")";
#ifdef _WIN32
  name += ".exe";
#endif
  return name;
}

// Every file removes the patch's until its original is recorded: a file the install does not
// read (a name that does not install, which stops the install) never leaves a contents gap.
RestoreInstaller::RestoreInstaller(platform::OpenFile file, std::string shownAs,
                                   const PatchTree& patch)
    : file_(file), shownAs_(std::move(shownAs)), digest_(ImageSignature{}) {
  meta_.contentsOffset = patch.trailer().contentsOffset;
  meta_.table = patch.table();
  const std::string_view names = patch.names();
  meta_.names = names.substr(0, names.size() - patch.trailer().patchNameSize);
  meta_.restores = patch.trailer().checksum;
  for (PackedEntry& entry : meta_.table) {
    if (entry.isDir) continue;
    entry.removes = 1;
    entry.original = kOriginalHash;
    entry.originalHash = entry.dataHash;
    entry.dataOffset = entry.dataSize = entry.dataHash = entry.compressed = 0;
  }
}

RestoreInstaller::RestoreInstaller(RestoreInstaller&& other) noexcept
    : file_(std::exchange(other.file_, std::nullopt)),
      shownAs_(std::move(other.shownAs_)),
      meta_(std::move(other.meta_)),
      restored_(other.restored_),
      digest_(other.digest_) {}

RestoreInstaller::~RestoreInstaller() {
  if (file_) (void)platform::closeFile(*file_, shownAs_);
}

Result<RestoreInstaller> RestoreInstaller::begin(platform::OpenFile file, std::string shownAs,
                                                 const PatchTree& patch,
                                                 const FileReader& ownFile) {
  RestoreInstaller restore(file, std::move(shownAs), patch);
  if (auto image = restore.writeImage(ownFile, patch.trailer().contentsOffset); !image)
    return std::unexpected(image.error());
  return restore;
}

Result<> RestoreInstaller::writeOut(std::span<const unsigned char> bytes) {
  return platform::writeFile(*file_, bytes, shownAs_);
}

// A signature covers the file it was made for only: the copy clears what it set in the header.
Result<> RestoreInstaller::writeImage(const FileReader& ownFile, std::uint64_t size) {
  auto piece = std::make_unique_for_overwrite<unsigned char[]>(kPieceSize);
  const std::size_t headerSize =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kImageHeaderSize));
  if (auto got = ownFile(0, {piece.get(), headerSize}); !got) return got;
  const ImageSignature signature = imageSignatureOf({piece.get(), headerSize});
  digest_ = FileDigest(signature);
  Result<> written;
  auto read = readInPieces(ownFile, 0, size, {piece.get(), kPieceSize},
                           [&](std::uint64_t at, std::span<unsigned char> bytes) {
                             if (!written) return;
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
  entry.removes = 0;
  entry.original = kOriginalUnrecorded;
  entry.originalHash = 0;
  entry.dataOffset = restored_;
  entry.dataSize = size;
  entry.dataHash = hash;
  restored_ += size;
}

void RestoreInstaller::removesFolder(std::uint64_t index) { meta_.table[index].removes = 1; }

Result<> RestoreInstaller::finish() {
  auto written = writeMeta(meta_, digest_, [&](auto bytes) { return writeOut(bytes); });
  const platform::OpenFile file = *std::exchange(file_, std::nullopt);
  auto closed = platform::closeFile(file, shownAs_);
  if (!written) return written;
  return closed;
}

}  // namespace installer
