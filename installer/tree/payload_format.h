#pragma once

// The payload as the packing tool appends it to an installer stub, and as the installer reads it
// back from its own file:
//
//   stub | zeros to 16 bytes | contents | zeros to 8 bytes | table | frames | names |
//   zeros to 8 bytes | trailer
//
// The contents hold first the files stored as they are, back to back, then the zstd frames that
// hold the other files. Files that compression would not make smaller (pictures, sounds) are
// stored, so that installing them costs a copy. The others are joined into one stream, in the
// order the installer writes them (the tree depth-first, each folder's children in listing
// order), so that similar small files compress together and an install decodes the stream once,
// from front to back. The stream is cut into frames that decode on their own, so that packing
// compresses them side by side and a single file's lookup decodes one frame at most from its
// start. The table (`PackedEntry` each, "patch" first), the frames (`PackedFrame` each) and the
// names follow, so that the packer can record each file's hash after it has packed the file; the
// table starts at a multiple of 8 bytes, as its numbers are 8 bytes wide. The trailer ends the
// file, or, once the file is signed, stands just before the signature's certificate table (which
// signing aligns to 8 bytes, hence the padding). All numbers are little-endian.

#include <cstdint>
#include <string_view>

namespace installer {

// One entry of the table. A directory's children are the `childCount` entries from `firstChild`
// on, in byte order of their names; they stand after it in the table.
struct PackedEntry {
  // A stored file's from the first byte of the contents; a compressed one's from the first byte
  // of the decoded stream.
  std::uint64_t dataOffset;
  std::uint64_t dataSize;
  std::uint64_t dataHash;    // XXH3 (64 bits) of the file's bytes
  std::uint32_t nameOffset;  // from the first byte of the names
  std::uint32_t nameSize;
  std::uint32_t isDir;
  std::uint32_t firstChild;
  std::uint32_t childCount;
  std::uint32_t compressed;  // 1: the file lies in the decoded stream
};
static_assert(sizeof(PackedEntry) == 48);

// One zstd frame of the compressed stream. The frames follow each other in the contents after the
// stored files, and decode to the stream's bytes in the same order.
struct PackedFrame {
  std::uint64_t offset;  // from the first byte of the contents
  std::uint64_t size;
  std::uint64_t decodedSize;
  std::uint64_t hash;  // XXH3 (64 bits) of the frame's bytes as stored
};
static_assert(sizeof(PackedFrame) == 32);

struct PayloadTrailer {
  std::uint64_t contentsOffset;  // from the start of the file
  std::uint64_t contentsSize;
  std::uint64_t entryCount;
  std::uint64_t namesSize;
  // XXH3 (64 bits) of the whole file but the contents (which the table's hashes cover), this
  // field and what signing changes: see file_digest.h.
  std::uint64_t checksum;
  std::uint32_t version;
  std::uint32_t frameCount;
  char magic[8];
};
static_assert(sizeof(PayloadTrailer) == 56);

inline constexpr std::string_view kPayloadMagic{"PatchTr\x1A", 8};
inline constexpr std::uint32_t kPayloadVersion = 3;
inline constexpr std::uint64_t kPayloadAlignment = 16;
inline constexpr std::uint64_t kTableAlignment = 8;
inline constexpr std::uint64_t kTrailerAlignment = 8;
// The largest window a frame may ask its decoder to keep: what the installer's memory holds of
// the stream at once.
inline constexpr int kWindowLog = 25;

// Present in every installer stub, in a section of its own (tree/pack/image_extent.h), so that
// the packing tool tells a stub that reads this format from any other executable.
inline constexpr std::string_view kStubMark = "patch installer stub, payload format 3";

}  // namespace installer
