#pragma once

// The payload as the packing tool appends it to an installer stub, and as the installer reads it
// back from its own file:
//
//   stub | zero padding to 16 bytes | payload | zero padding to 8 bytes | trailer
//
// The payload is the entry table (`PackedEntry` each, "patch" first), the names, then the files'
// bytes, in table order; its offsets count from its first byte. The trailer ends the file, or,
// once the file is signed, stands just before the signature's certificate table (which signing
// aligns to 8 bytes, hence the padding). All numbers are little-endian.

#include <cstdint>
#include <string_view>

namespace installer {

// One entry of the table. A directory's children are the `childCount` entries from `firstChild`
// on, in byte order of their names.
struct PackedEntry {
  std::uint64_t nameOffset;
  std::uint64_t nameSize;
  std::uint64_t dataOffset;
  std::uint64_t dataSize;
  std::uint32_t isDir;
  std::uint32_t firstChild;
  std::uint32_t childCount;
  std::uint32_t unused;
};
static_assert(sizeof(PackedEntry) == 48);

struct PayloadTrailer {
  std::uint64_t payloadOffset;  // from the start of the file
  std::uint64_t payloadSize;
  std::uint64_t entryCount;
  std::uint64_t checksum;  // TreeDigest of the payload
  std::uint32_t version;
  std::uint32_t unused;
  char magic[8];
};
static_assert(sizeof(PayloadTrailer) == 48);

inline constexpr std::string_view kPayloadMagic{"PatchTr\x1A", 8};
inline constexpr std::uint32_t kPayloadVersion = 1;
inline constexpr std::uint64_t kPayloadAlignment = 16;
inline constexpr std::uint64_t kTrailerAlignment = 8;

// Present in every installer stub, so that the packing tool tells a stub from any other
// executable.
inline constexpr std::string_view kStubMark = "patch installer stub, payload format 1";

}  // namespace installer
