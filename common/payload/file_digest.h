#pragma once

// The checksum that the packer records in an installer's trailer and the installer checks before
// it writes anything. It covers every byte of the file but three parts: the contents, whose
// bytes the table's hashes cover (so that the installer checks each file while it copies it);
// the trailer's checksum field; and what signing changes afterwards. Signing a Windows image
// (Authenticode) sets the checksum field of its PE header, records the certificate table in the
// header's security directory entry and appends the table: the digest takes the two fields as
// zeros, and the table lies after the trailer. A Linux executable is covered whole.

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/payload/bytes_hash.h"
#include "common/payload/format.h"

namespace installer {

// Where signing writes in a Windows PE32+ image; all zero for any other file.
struct ImageSignature {
  std::uint64_t checksumAt = 0;              // the 4-byte checksum field
  std::uint64_t securityEntryAt = 0;         // the 8-byte security directory entry
  std::uint64_t tableAt = 0, tableSize = 0;  // the certificate table, as that entry records it
};

// The file's first bytes that hold a PE header, as far as this program's images go.
inline constexpr std::size_t kImageHeaderSize = 4096;

// Read from the first kImageHeaderSize bytes of a file (or all of it, when it is shorter).
ImageSignature imageSignatureOf(std::span<const unsigned char> header);

// Sets to zero in `bytes`, which stand at `offset` of the file, the fields that signing writes: as
// the digest takes them, and as a copy of the image carries them, which no signature covers.
void clearSignedFields(const ImageSignature& signature, std::uint64_t offset,
                       std::span<unsigned char> bytes);

class FileDigest {
 public:
  explicit FileDigest(const ImageSignature& signature) : signature_(signature) {}

  // Bytes that stand at `offset` of the file, before the contents; the signed fields count as
  // zeros.
  void addImage(std::uint64_t offset, std::span<const unsigned char> bytes);

  // The bytes that follow the contents up to the trailer: table, names and padding.
  void add(std::span<const unsigned char> bytes) { hash_.add(bytes.data(), bytes.size()); }

  // The trailer, its checksum field taken as zero.
  void addTrailer(PayloadTrailer trailer);

  std::uint64_t value() const { return hash_.value(); }

 private:
  ImageSignature signature_;
  BytesHash hash_;
};

}  // namespace installer
