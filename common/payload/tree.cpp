#include "common/payload/tree.h"

#include <algorithm>
#include <cstring>

namespace installer {
namespace {

std::unexpected<Error> noSuchEntry(std::string_view path) {
  return fail("open " + std::string(path) + ": file does not exist");
}

std::unexpected<Error> wrongKind(std::string_view path, const char* reason) {
  return fail("read " + std::string(path) + ": " + reason);
}

// The walk finds entries by their paths: a name must be one element of a path, as every name
// that a folder can hold is.
bool isPathElement(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

PatchTree::PatchTree(std::vector<unsigned char> meta, const PayloadTrailer& trailer)
    : meta_(std::move(meta)),
      entryCount_(trailer.entryCount),
      contentsOffset_(trailer.contentsOffset),
      contentsSize_(trailer.contentsSize),
      trailer_(trailer) {
  // The caller has checked that the table and the frames lie inside `meta`.
  const std::uint64_t frameCount = trailer.frameCount, contentsOffset = trailer.contentsOffset;
  const std::uint64_t framesAt = entryCount_ * sizeof(PackedEntry);
  frames_.reserve(frameCount);
  std::uint64_t decoded = 0;
  for (std::uint64_t i = 0; i < frameCount; ++i) {
    PackedFrame frame;
    std::memcpy(&frame, meta_.data() + framesAt + i * sizeof frame, sizeof frame);
    frames_.push_back({contentsOffset + frame.offset, frame.size, decoded, frame.decodedSize,
                       frame.hash, frame.referenceSize});
    decoded += frame.decodedSize;  // may wrap on a damaged table, which isWellFormed refuses
  }
  const auto framesStart = meta_.begin() + static_cast<std::ptrdiff_t>(framesAt);
  meta_.erase(framesStart,
              framesStart + static_cast<std::ptrdiff_t>(frameCount * sizeof(PackedFrame)));
}

// Copied out rather than pointed at, so that no entry needs to be aligned in memory.
PackedEntry PatchTree::entryAt(std::uint64_t index) const {
  PackedEntry entry;
  std::memcpy(&entry, meta_.data() + index * sizeof(PackedEntry), sizeof entry);
  return entry;
}

std::string_view PatchTree::nameOf(const PackedEntry& entry) const {
  const auto* names = reinterpret_cast<const char*>(meta_.data() + entryCount_ * sizeof entry);
  return {names + entry.nameOffset, entry.nameSize};
}

std::optional<PackedEntry> PatchTree::findChild(Children children, std::string_view name) const {
  // Children stand in byte order of their names: a binary search.
  std::uint64_t low = children.first, high = children.first + children.count;
  while (low < high) {
    const std::uint64_t middle = low + (high - low) / 2;
    if (nameOf(entryAt(middle)) < name) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == children.first + children.count) return std::nullopt;
  PackedEntry found = entryAt(low);
  if (nameOf(found) != name) return std::nullopt;
  return found;
}

std::optional<PackedEntry> PatchTree::find(std::string_view path) const {
  Children children = rootChildren();
  std::optional<PackedEntry> entry;
  for (size_t start = 0;;) {
    size_t end = std::min(path.find('/', start), path.size());
    if (entry && !entry->isDir) return std::nullopt;
    entry = findChild(children, path.substr(start, end - start));
    if (!entry) return std::nullopt;
    children = {entry->firstChild, entry->childCount};
    if (end == path.size()) return entry;
    start = end + 1;
  }
}

bool PatchTree::liesInside(std::uint64_t index, const PackedEntry& entry) const {
  const std::uint64_t namesSize = trailer_.namesSize;
  if (entry.isDir > 1 || entry.compressed > kAgainstOriginal || entry.nameOffset > namesSize ||
      entry.nameSize > namesSize - entry.nameOffset || !isPathElement(nameOf(entry)) ||
      entry.original > kOriginalHash || entry.action > (entry.isDir ? kRemoves : kKeeps))
    return false;
  // A file that is removed or kept has no contents, and knows the bytes it is removed or kept
  // from.
  if (entry.action != kWrites && !entry.isDir &&
      (entry.original != kOriginalHash || entry.dataSize != 0 || entry.compressed))
    return false;
  // A file coded against its original knows the original's bytes.
  if (entry.compressed == kAgainstOriginal && entry.original != kOriginalHash) return false;
  if (!entry.isDir) return true;  // the contents are checked in walk order
  return entry.firstChild > index && entry.firstChild <= entryCount_ &&
         entry.childCount <= entryCount_ - entry.firstChild;
}

// Lookups find a child by a binary search over its name, and the walk finds each folder again by
// its path: both need every folder's children in strictly ascending byte order.
bool PatchTree::childrenAreOrdered(const PackedEntry& folder) const {
  for (std::uint64_t i = folder.firstChild + 1; i < folder.firstChild + folder.childCount; ++i) {
    if (!(nameOf(entryAt(i - 1)) < nameOf(entryAt(i)))) return false;
  }
  return true;
}

// The frames follow the stored files, each after the last, to the end of the contents, and decode
// to the whole stream. No frame is empty, so that decoding always moves on.
bool PatchTree::framesAreInOrder(std::uint64_t storedSize, std::uint64_t decodedSize) const {
  std::uint64_t at = storedSize, decoded = 0;
  for (const StreamFrame& frame : frames_) {
    if (frame.offset - contentsOffset_ != at || frame.size == 0 ||
        frame.size > contentsSize_ - at || frame.decodedSize == 0 ||
        frame.decodedSize > decodedSize - decoded || frame.referenceSize > kMostReference ||
        (frame.referenceSize > 0 && frame.decodedSize > kMostReference))
      return false;
    at += frame.size;
    decoded += frame.decodedSize;
  }
  return at == contentsSize_ && decoded == decodedSize;
}

// The restore installer is written beside the game under this name: one element of a path on
// every system.
bool PatchTree::patchNameIsSound() const {
  if (trailer_.writesRestore > 1 || trailer_.patchNameSize > trailer_.namesSize) return false;
  const std::string_view name = patchName();
  return !trailer_.writesRestore ||
         (isPathElement(name) && name.find_first_of("\\:") == std::string_view::npos);
}

// The restore installer's image is this one's with its resource section in place of this one's:
// it lies in the image, before the contents.
bool PatchTree::restoreResourcesAreSound() const {
  const std::uint64_t at = trailer_.restoreResourcesAt, span = trailer_.restoreResourcesSpan;
  if (span == 0) return at == 0 && trailer_.restoreResourcesSize == 0;
  return trailer_.writesRestore && trailer_.restoreResourcesSize <= span && at <= contentsOffset_ &&
         span <= contentsOffset_ - at;
}

bool PatchTree::isWellFormed() const {
  if (entryCount_ > meta_.size() / sizeof(PackedEntry) ||
      trailer_.namesSize > meta_.size() - entryCount_ * sizeof(PackedEntry) ||
      trailer_.restoreResourcesSize !=
          meta_.size() - entryCount_ * sizeof(PackedEntry) - trailer_.namesSize ||
      !patchNameIsSound() || !restoreResourcesAreSound())
    return false;
  for (std::uint64_t i = 0; i < entryCount_; ++i) {
    if (!liesInside(i, entryAt(i))) return false;
  }
  // A depth-first walk, as the installer's, with a stack of the levels it is in.
  struct Level {
    std::uint64_t next, end;
  };
  std::vector<Level> levels{{0, rootChildren().count}};
  std::uint64_t storedEnd = 0, streamEnd = 0, reached = 0;
  while (!levels.empty()) {
    if (levels.back().next == levels.back().end) {
      levels.pop_back();
      continue;
    }
    const PackedEntry entry = entryAt(levels.back().next++);
    if (++reached > entryCount_) return false;
    if (entry.isDir) {
      if (levels.size() > kDeepestTree || !childrenAreOrdered(entry)) return false;
      levels.push_back({entry.firstChild, entry.firstChild + entry.childCount});
      continue;
    }
    if (entry.action != kWrites) continue;
    // Files are checked against a bound that cannot wrap; the frames then check the totals.
    std::uint64_t& end = entry.compressed ? streamEnd : storedEnd;
    if (entry.dataOffset != end || entry.dataSize > UINT64_MAX / 2 - end) return false;
    end += entry.dataSize;
  }
  return storedEnd <= contentsSize_ && framesAreInOrder(storedEnd, streamEnd);
}

std::uint64_t PatchTree::filesSize() const {
  std::uint64_t size = contentsSize_;
  for (const StreamFrame& frame : frames_) size += frame.decodedSize - frame.size;
  return size;
}

std::string_view PatchTree::names() const {
  return {reinterpret_cast<const char*>(meta_.data() + entryCount_ * sizeof(PackedEntry)),
          trailer_.namesSize};
}

std::span<const unsigned char> PatchTree::restoreResources() const {
  return std::span(meta_).subspan(entryCount_ * sizeof(PackedEntry) + trailer_.namesSize,
                                  trailer_.restoreResourcesSize);
}

std::string_view PatchTree::patchName() const {
  const std::string_view all = names();
  return all.substr(all.size() - trailer_.patchNameSize);
}

std::vector<PackedEntry> PatchTree::table() const {
  std::vector<PackedEntry> table(entryCount_);
  for (std::uint64_t i = 0; i < entryCount_; ++i) table[i] = entryAt(i);
  return table;
}

Result<std::vector<TreeEntry>> PatchTree::listDir(std::string_view path) const {
  Children children = rootChildren();
  if (path != ".") {
    auto entry = find(path);
    if (!entry) return noSuchEntry(path);
    if (!entry->isDir) return wrongKind(path, "not a directory");
    children = {entry->firstChild, entry->childCount};
  }
  std::vector<TreeEntry> listing;
  listing.reserve(children.count);
  for (std::uint64_t i = children.first; i < children.first + children.count; ++i) {
    const PackedEntry entry = entryAt(i);
    listing.push_back({std::string(nameOf(entry)), entry.isDir != 0, entry.action == kRemoves});
  }
  return listing;
}

Result<FileContents> PatchTree::readFile(std::string_view path) const {
  if (path == ".") return wrongKind(path, "is a directory");
  auto entry = find(path);
  if (!entry) return noSuchEntry(path);
  if (entry->isDir) return wrongKind(path, "is a directory");
  return contentsOf(*entry);
}

FileContents PatchTree::contentsOf(const PackedEntry& entry) const {
  const std::uint64_t offset = entry.compressed ? 0 : contentsOffset_;
  return FileContents{offset + entry.dataOffset,
                      entry.dataSize,
                      entry.dataHash,
                      entry.compressed != 0,
                      entry.compressed != 0 && frameIsReferenced(entry.dataOffset),
                      entry.original,
                      entry.originalHash,
                      entry.action};
}

bool PatchTree::frameIsReferenced(std::uint64_t decodedOffset) const {
  const auto after = std::upper_bound(
      frames_.begin(), frames_.end(), decodedOffset,
      [](std::uint64_t offset, const StreamFrame& frame) { return offset < frame.decodedOffset; });
  return after != frames_.begin() && (after - 1)->referenceSize > 0;
}

// Calls `use(index, entry)` for each file with contents, in the install's order.
template <class Use>
void PatchTree::forEachFileInOrder(Use use) const {
  std::vector<Children> levels{rootChildren()};
  while (!levels.empty()) {
    Children& level = levels.back();
    if (level.count == 0) {
      levels.pop_back();
      continue;
    }
    const std::uint64_t index = level.first;
    const PackedEntry entry = entryAt(index);
    ++level.first, --level.count;
    if (entry.isDir) {
      levels.push_back({entry.firstChild, entry.childCount});
    } else if (entry.action == kWrites) {
      use(index, entry);
    }
  }
}

std::vector<FramedFile> PatchTree::filesOfFrame(std::size_t frame) const {
  const StreamFrame& in = frames_[frame];
  std::vector<FramedFile> files;
  forEachFileInOrder([&](std::uint64_t index, const PackedEntry& entry) {
    if (entry.compressed != 0 && entry.dataSize > 0 &&
        entry.dataOffset - in.decodedOffset < in.decodedSize)
      files.push_back({index, entry});
  });
  return files;
}

std::vector<FileContents> PatchTree::filesInOrder() const {
  std::vector<FileContents> files;
  forEachFileInOrder(
      [&](std::uint64_t, const PackedEntry& entry) { files.push_back(contentsOf(entry)); });
  return files;
}

}  // namespace installer
