#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/payload/format.h"

namespace installer {

struct TreeEntry {
  std::string name;
  bool isDir;
  bool removes = false;  // a folder the patch made, removed by its restore where left empty
};

// Where a file's contents lie, and the hash they must have.
struct FileContents {
  std::uint64_t offset = 0;  // from the start of the file, or of the decoded stream
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
  bool compressed = false;  // the contents lie in the decoded stream
  // And its frame is coded against originals, which the game's files hold only until the
  // install puts the patch's in their place.
  bool referenced = false;
  // What the game folder is expected to hold there before the install (format.h).
  std::uint32_t original = kOriginalUnrecorded;
  std::uint64_t originalHash = 0;
  // kWrites; or, with no contents, kRemoves (where the file holds `originalHash`) or kKeeps.
  std::uint32_t action = kWrites;
};

// A frame of the compressed stream, where it lies in the installer's file and what it decodes
// to.
struct StreamFrame {
  std::uint64_t offset;  // from the start of the file
  std::uint64_t size;
  std::uint64_t decodedOffset;  // from the start of the decoded stream
  std::uint64_t decodedSize;
  std::uint64_t hash;
  std::uint64_t referenceSize;  // 0: coded against no reference
};

// A file of a frame: its entry in the table, and what the entry says of it.
struct FramedFile {
  std::uint64_t index;
  PackedEntry entry;
};

// Reads `into.size()` bytes at `offset` of an installer's file; fails when the file cannot be
// read or is shorter than that.
using FileReader = std::function<Result<>(std::uint64_t offset, std::span<unsigned char> into)>;

// How much of the file the installer reads at once: small enough to stay in the processor's cache
// between the read, the hash and the write, and to come from the heap's own pages (a block of
// 128 KB or more would be mapped and unmapped for each use).
inline constexpr std::size_t kPieceSize = 64 << 10;

// Feeds `size` bytes from `offset` of the file to `add`, a piece at a time.
template <class Add>
Result<> readInPieces(const FileReader& read, std::uint64_t offset, std::uint64_t size,
                      std::span<unsigned char> piece, Add add) {
  while (size > 0) {
    const auto part =
        piece.first(static_cast<std::size_t>(std::min<std::uint64_t>(size, piece.size())));
    if (auto got = read(offset, part); !got) return got;
    add(offset, part);
    offset += part.size();
    size -= part.size();
  }
  return {};
}

// The read-only patch tree: looks entries up by their exact '/'-separated path ("patch/www/x").
// It holds the table, the frames and the names, read from the installer's file; the contents stay
// in the file, for the installer to read (contents_reader.h) as it writes them.
class PatchTree {
 public:
  PatchTree() = default;  // holds nothing

  // `meta` holds the table (`trailer.entryCount` entries), the frames (`trailer.frameCount`), the
  // names and the restore resources; the contents start at `trailer.contentsOffset` of the file.
  // Lookups trust the table once `isWellFormed` holds.
  PatchTree(std::vector<unsigned char> meta, const PayloadTrailer& trailer);

  // True when every entry lies inside what the payload holds and is named by one element of a
  // path (not empty, ".", ".." or holding '/' or NUL), does what an entry of its kind may (a
  // folder never keeps), every folder's children stand
  // after it (so that no folder is its own ancestor and a walk ends) in strictly ascending byte
  // order of their names (so that a path names one entry), no entry is reached twice,
  // the tree is no deeper than kDeepestTree, and, in the order of a depth-first walk, the stored
  // files follow each other without a gap from the start of the contents and the compressed ones
  // from the start of the decoded stream, which the frames, each after the last, decode to in
  // the rest of the contents; and the restore resources, where there are any, lie in the image
  // of an installer that writes a restore installer.
  bool isWellFormed() const;

  // The directory's children in listing order. "." lists the single entry "patch".
  Result<std::vector<TreeEntry>> listDir(std::string_view path) const;

  // Where the file's contents lie.
  Result<FileContents> readFile(std::string_view path) const;

  // Where the contents of the file entry `entry` of the table lie.
  FileContents contentsOf(const PackedEntry& entry) const;

  // Every file's contents that it writes (removals and kept files have none), in the order of a
  // depth-first walk with each folder's children in listing order: the order the installer writes
  // them in, and so the order of the stored files and of the decoded stream.
  std::vector<FileContents> filesInOrder() const;

  // The trailer it was found through: its checksum, and what it says of the restore installer.
  const PayloadTrailer& trailer() const { return trailer_; }

  // The name a restore installer is named after; empty when the installer writes none.
  std::string_view patchName() const;

  // The table and the names as packed, for a restore installer of the same tree.
  std::vector<PackedEntry> table() const;
  std::string_view names() const;

  // The resource section of the restore installer's image, but the zeros it ends with; empty
  // where there is none. Where it goes and how far it reaches: the trailer says.
  std::span<const unsigned char> restoreResources() const;

  // The frames of the compressed stream, in order.
  const std::vector<StreamFrame>& frames() const { return frames_; }

  // The files of frame `frame`, in the stream's order. Those coded against their originals
  // (kAgainstOriginal) make the frame's reference, their originals one after another.
  std::vector<FramedFile> filesOfFrame(std::size_t frame) const;

  // The bytes of all its files together, as installed: a well-formed tree's stored files and
  // decoded stream fill the contents exactly.
  std::uint64_t filesSize() const;

 private:
  struct Children {
    std::uint64_t first, count;
  };
  PackedEntry entryAt(std::uint64_t index) const;
  std::string_view nameOf(const PackedEntry& entry) const;
  std::optional<PackedEntry> find(std::string_view path) const;
  std::optional<PackedEntry> findChild(Children children, std::string_view name) const;
  Children rootChildren() const { return {0, entryCount_ > 0 ? 1u : 0u}; }
  bool liesInside(std::uint64_t index, const PackedEntry& entry) const;
  bool childrenAreOrdered(const PackedEntry& folder) const;
  bool framesAreInOrder(std::uint64_t storedSize, std::uint64_t decodedSize) const;
  bool frameIsReferenced(std::uint64_t decodedOffset) const;
  template <class Use>
  void forEachFileInOrder(Use use) const;
  bool patchNameIsSound() const;
  bool restoreResourcesAreSound() const;

  // The table, the names and the restore resources; the frames are in `frames_`.
  std::vector<unsigned char> meta_;
  std::uint64_t entryCount_ = 0;
  std::vector<StreamFrame> frames_;
  std::uint64_t contentsOffset_ = 0;
  std::uint64_t contentsSize_ = 0;
  PayloadTrailer trailer_{};
};

// Deeper than any game's files, and than a Linux path can reach (a level takes at least two of
// its 4,096 bytes). It bounds the installer's walk, which recurses once per level and builds each
// level's paths anew, so that a file made on purpose costs it a few MB of stack and seconds.
inline constexpr std::uint64_t kDeepestTree = 4096;

}  // namespace installer
