// Finding the payload that the packing tool appended to an installer stub, from the trailer at
// the file's end. Every number is read from untrusted bytes and checked before it is used.

#include <cstring>

#include "tree/tree.h"

namespace installer {
namespace {

using Bytes = std::span<const unsigned char>;

std::uint64_t littleEndian(Bytes bytes, std::uint64_t offset, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[offset + i];
  return value;
}

// Where the trailer ends: the file's end, or, in a signed Windows file, the start of the
// certificate table that the PE security directory records (signing appends it to the file).
std::uint64_t endBeforeSignature(Bytes file) {
  constexpr std::uint64_t kHeaderOffsetAt = 0x3C;
  if (file.size() < kHeaderOffsetAt + 4 || file[0] != 'M' || file[1] != 'Z') return file.size();
  const std::uint64_t pe = littleEndian(file, kHeaderOffsetAt, 4);
  // "PE\0\0", the 20-byte file header, then the PE32+ optional header, whose fifth data
  // directory (at offset 112 + 4 * 8) is the security directory: file offset and size.
  constexpr std::uint64_t kSecurityAt = 24 + 112 + 4 * 8;
  if (pe > file.size() || file.size() - pe < kSecurityAt + 8) return file.size();
  if (std::memcmp(file.data() + pe, "PE\0\0", 4) != 0 || littleEndian(file, pe + 24, 2) != 0x20B)
    return file.size();
  const std::uint64_t table = littleEndian(file, pe + kSecurityAt, 4);
  const std::uint64_t size = littleEndian(file, pe + kSecurityAt + 4, 4);
  if (size == 0 || table > file.size() || size != file.size() - table) return file.size();
  return table;
}

}  // namespace

std::optional<PatchTree> appendedTree(Bytes file) {
  const std::uint64_t end = endBeforeSignature(file);
  // Signing pads the file with zeros to 8 bytes before its table; the tool already ends the
  // file there, but a file padded anyway is read the same.
  for (std::uint64_t padding = 0; padding < kTrailerAlignment && padding <= end; ++padding) {
    const std::uint64_t trailerEnd = end - padding;
    if (trailerEnd < sizeof(PayloadTrailer)) return std::nullopt;
    PayloadTrailer trailer;
    std::memcpy(&trailer, file.data() + trailerEnd - sizeof trailer, sizeof trailer);
    if (std::string_view(trailer.magic, sizeof trailer.magic) != kPayloadMagic) {
      if (file[trailerEnd - 1] != 0) return std::nullopt;
      continue;
    }
    const std::uint64_t trailerStart = trailerEnd - sizeof trailer;
    if (trailer.version != kPayloadVersion || trailer.payloadOffset > trailerStart ||
        trailer.payloadSize > trailerStart - trailer.payloadOffset)
      return std::nullopt;
    return PatchTree(file.subspan(trailer.payloadOffset, trailer.payloadSize), trailer.entryCount,
                     trailer.checksum);
  }
  return std::nullopt;
}

}  // namespace installer
