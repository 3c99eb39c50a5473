#pragma once

// The payload as the packing tool appends it to an installer stub, and as the installer reads it
// back from its own file:
//
//   stub | zeros to 16 bytes | contents | zeros to 8 bytes | table | names | zeros to 8 bytes |
//   trailer
//
// The contents are the files' bytes back to back, in the order the installer writes them (the
// tree depth-first, each folder's children in listing order), so that an install reads its file
// from front to back. The table (`PackedEntry` each, "patch" first) and the names follow, so that
// the packer can record each file's hash after it has copied the file; the table starts at a
// multiple of 8 bytes, as its numbers are 8 bytes wide. The trailer ends the
// file, or, once the file is signed, stands just before the signature's certificate table (which
// signing aligns to 8 bytes, hence the padding). All numbers are little-endian.

#include <cstdint>
#include <string_view>

namespace installer {

// One entry of the table. A directory's children are the `childCount` entries from `firstChild`
// on, in byte order of their names; they stand after it in the table.
struct PackedEntry {
  std::uint64_t dataOffset;  // from the first byte of the contents
  std::uint64_t dataSize;
  std::uint64_t dataHash;    // XXH3 (64 bits) of the file's bytes
  std::uint32_t nameOffset;  // from the first byte of the names
  std::uint32_t nameSize;
  std::uint32_t isDir;
  std::uint32_t firstChild;
  std::uint32_t childCount;
  std::uint32_t unused;
};
static_assert(sizeof(PackedEntry) == 48);

struct PayloadTrailer {
  std::uint64_t contentsOffset;  // from the start of the file
  std::uint64_t contentsSize;
  std::uint64_t entryCount;
  std::uint64_t namesSize;
  // XXH3 (64 bits) of the whole file but the contents (which the table's hashes cover), this
  // field and what signing changes: see file_digest.h.
  std::uint64_t checksum;
  std::uint32_t version;
  std::uint32_t unused;
  char magic[8];
};
static_assert(sizeof(PayloadTrailer) == 56);

inline constexpr std::string_view kPayloadMagic{"PatchTr\x1A", 8};
inline constexpr std::uint32_t kPayloadVersion = 2;
inline constexpr std::uint64_t kPayloadAlignment = 16;
inline constexpr std::uint64_t kTableAlignment = 8;
inline constexpr std::uint64_t kTrailerAlignment = 8;

// Present in every installer stub, so that the packing tool tells a stub that reads this format
// from any other executable.
inline constexpr std::string_view kStubMark = "patch installer stub, payload format 2";

}  // namespace installer
