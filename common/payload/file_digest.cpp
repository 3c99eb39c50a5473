#include "common/payload/file_digest.h"

#include <algorithm>
#include <cstring>

namespace installer {
namespace {

std::uint64_t littleEndian(std::span<const unsigned char> bytes, std::uint64_t offset, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[offset + i];
  return value;
}

// Zeros where the field of `size` bytes at file offset `at` overlaps `bytes`, which stand at
// file offset `offset`.
void zeroField(std::span<unsigned char> bytes, std::uint64_t offset, std::uint64_t at,
               std::uint64_t size) {
  const std::uint64_t start = std::max(offset, at),
                      end = std::min(offset + bytes.size(), at + size);
  if (start < end) std::memset(bytes.data() + (start - offset), 0, end - start);
}

}  // namespace

ImageSignature imageSignatureOf(std::span<const unsigned char> header) {
  constexpr std::uint64_t kHeaderOffsetAt = 0x3C;
  if (header.size() < kHeaderOffsetAt + 4 || header[0] != 'M' || header[1] != 'Z') return {};
  const std::uint64_t pe = littleEndian(header, kHeaderOffsetAt, 4);
  // "PE\0\0", the 20-byte file header, then the PE32+ optional header: its checksum at offset
  // 64, and its fifth data directory (at 112 + 4 * 8), the security directory: offset and size.
  constexpr std::uint64_t kChecksumAt = 24 + 64, kSecurityAt = 24 + 112 + 4 * 8;
  if (pe > header.size() || header.size() - pe < kSecurityAt + 8) return {};
  if (std::memcmp(header.data() + pe, "PE\0\0", 4) != 0 ||
      littleEndian(header, pe + 24, 2) != 0x20B)
    return {};
  return {pe + kChecksumAt, pe + kSecurityAt, littleEndian(header, pe + kSecurityAt, 4),
          littleEndian(header, pe + kSecurityAt + 4, 4)};
}

void clearSignedFields(const ImageSignature& signature, std::uint64_t offset,
                       std::span<unsigned char> bytes) {
  if (signature.checksumAt == 0) return;
  zeroField(bytes, offset, signature.checksumAt, 4);
  zeroField(bytes, offset, signature.securityEntryAt, 8);
}

void FileDigest::addImage(std::uint64_t offset, std::span<const unsigned char> bytes) {
  if (signature_.checksumAt == 0) return add(bytes);
  // The checksum field comes before the security entry.
  const std::uint64_t fieldsEnd = signature_.securityEntryAt + 8;
  if (offset >= fieldsEnd || offset + bytes.size() <= signature_.checksumAt) return add(bytes);
  unsigned char piece[kImageHeaderSize];
  while (!bytes.empty()) {
    const std::size_t size = std::min(bytes.size(), sizeof piece);
    std::memcpy(piece, bytes.data(), size);
    clearSignedFields(signature_, offset, {piece, size});
    add({piece, size});
    offset += size;
    bytes = bytes.subspan(size);
  }
}

void FileDigest::addTrailer(PayloadTrailer trailer) {
  trailer.checksum = 0;
  add({reinterpret_cast<const unsigned char*>(&trailer), sizeof trailer});
}

}  // namespace installer
