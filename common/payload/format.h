#pragma once

// The payload as the packing tool appends it to an installer stub, and as the installer reads it
// back from its own file:
//
//   stub | zeros to 16 bytes | contents | zeros to 8 bytes | table | frames | names |
//   restore resources | zeros to 8 bytes | trailer
//
// The contents hold first the files stored as they are, back to back, then the zstd frames that
// hold the other files. Files that compression would not make smaller (sounds, videos) are
// stored, so that installing them costs a copy. The others are joined into one stream, in the
// order the installer writes them (the tree depth-first, each folder's children in listing
// order), so that similar small files compress together and an install decodes the stream once,
// from front to back. The stream is cut into frames that decode on their own, one for each run of
// files that the packer compresses at one level, so that a single file's lookup decodes one frame
// at most from its start. The table (`PackedEntry` each, "patch" first), the frames (`PackedFrame`
// each), the names and the restore resources follow, so that the packer can record each file's
// hash after it has packed the file; the table starts at a multiple of 8 bytes, as its numbers are
// 8 bytes wide. The trailer ends the file, or, once the file is signed, stands just before the
// signature's certificate table (which signing aligns to 8 bytes, hence the padding). All numbers
// are little-endian.
//
// An installer may carry what it expects to find in the game folder before it writes: each file's
// original as the team's copy of the game holds it, so that a player's other edition of the game
// is refused. One that writes a restore installer beside the game names it after the patch's own
// name, the last of the names, and carries the Windows resource section that the restore
// installer's image holds in place of its own (the same size, so that no header differs), so
// that Explorer tells the two apart. The restore installer is one of this format too: the
// patch's tree, joined with that of an earlier version's restore installer it takes over, each
// file holding the original it puts back, removing the file (where there was none), or keeping it
// (where the game held the patch's bytes already); each only where the file still holds the
// bytes the patch wrote, which its `original` records. Both carry the patch's identity, by which
// a later version of the same patch finds the restore installer of an earlier one.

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
  // 1: the file lies in the decoded stream; kAgainstOriginal: and its original (`original`
  // kOriginalHash), as the game holds it, is part of its frame's reference.
  std::uint32_t compressed;
  // What the file is expected to be before the installer runs: kOriginalUnrecorded,
  // kOriginalMissing or kOriginalHash (then `originalHash`). An installer refuses a game whose
  // file differs; a restore installer leaves such a file as it is.
  std::uint32_t original;
  // What the entry does (kWrites, kRemoves, kKeeps). kRemoves: a file (no contents, `original`
  // kOriginalHash) is removed where it holds those bytes, a folder where it is empty once its
  // files are removed. kKeeps: a restore installer's file whose original it does not hold (no
  // contents, `original` kOriginalHash) is left as it is.
  std::uint32_t action;
  std::uint64_t originalHash;  // XXH3 (64 bits)
};
static_assert(sizeof(PackedEntry) == 64);

inline constexpr std::uint32_t kOriginalUnrecorded = 0, kOriginalMissing = 1, kOriginalHash = 2;
inline constexpr std::uint32_t kWrites = 0, kRemoves = 1, kKeeps = 2;
inline constexpr std::uint32_t kAgainstOriginal = 2;

// One zstd frame of the compressed stream. The frames follow each other in the contents after the
// stored files, and decode to the stream's bytes in the same order. A frame may be coded against
// a reference, zstd's prefix: the originals of its files that are coded against theirs
// (kAgainstOriginal), one after another in the stream's order, as the edition of the game the
// patch was made for holds them. A translation changes the text of a data file and keeps the
// rest, which the frame then takes from the player's own file.
struct PackedFrame {
  std::uint64_t offset;  // from the first byte of the contents
  std::uint64_t size;
  std::uint64_t decodedSize;
  std::uint64_t hash;           // XXH3 (64 bits) of the frame's bytes as stored
  std::uint64_t referenceSize;  // 0: none; at most kMostReference
};
static_assert(sizeof(PackedFrame) == 40);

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
  // 1: the installer writes a restore installer before it replaces anything.
  std::uint32_t writesRestore;
  std::uint32_t patchNameSize;  // the last bytes of the names
  // A restore installer's: the checksum of the installer whose originals it holds; else 0.
  std::uint64_t restores;
  // XXH3 (64 bits) of the patch's identity, the same for every version of it, which its restore
  // installer carries too; 0: none.
  std::uint64_t identity;
  // The restore installer's resource section: where it goes in the image (from the start of the
  // file), how many bytes of the image it takes, and how many of those the payload holds, as the
  // last bytes before the padding (zeros take the rest); all 0 where there is none.
  std::uint64_t restoreResourcesAt;
  std::uint32_t restoreResourcesSpan;
  std::uint32_t restoreResourcesSize;
  char magic[8];
};
static_assert(sizeof(PayloadTrailer) == 96);

inline constexpr std::string_view kPayloadMagic{"PatchTr\x1A", 8};
inline constexpr std::uint32_t kPayloadVersion = 6;
inline constexpr std::uint64_t kPayloadAlignment = 16;
inline constexpr std::uint64_t kTableAlignment = 8;
inline constexpr std::uint64_t kTrailerAlignment = 8;
// The largest window a frame may ask its decoder to keep: what the installer's memory holds of
// the stream at once.
inline constexpr int kWindowLog = 25;
// The largest reference a frame may be coded against, which the installer holds beside the
// frame's window.
inline constexpr std::uint64_t kMostReference = 8 << 20;

// Present in every installer stub, in a section of its own (common/payload/image_extent.h), so that
// the packing tool tells a stub that reads this format from any other executable, and the
// installer a stub that carries no patch from a damaged installer.
inline constexpr std::string_view kStubMark = "patch installer stub, payload format 6";

}  // namespace installer
