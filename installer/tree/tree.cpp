/*
 * Answers lookups on a packed tree where it lies: entry 0 is the root, each directory's children
 * are a run of entries sorted by name bytes, and names and file bytes sit at offsets from the
 * payload's first byte. find walks a path one component at a time, binary-searching each
 * directory's children with findChild; listDir and readFile build on it. isIntact bounds-checks
 * every entry and replays the packer's digest; lookups check no bounds themselves, so isIntact
 * must pass first.
 */
#include "tree/tree.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "tree/bytes_hash.h"
#include "tree/digest.h"

namespace installer {
namespace {

std::unexpected<Error> noSuchEntry(std::string_view path) {
  return fail("open " + std::string(path) + ": file does not exist");
}

std::unexpected<Error> wrongKind(std::string_view path, const char* reason) {
  return fail("read " + std::string(path) + ": " + reason);
}

}  // namespace

// Copied out rather than pointed at: the payload follows a stub of any length, so an entry need
// not be aligned in memory.
PackedEntry PatchTree::entryAt(std::uint64_t index) const {
  PackedEntry entry;
  std::memcpy(&entry, payload_.data() + index * sizeof(PackedEntry), sizeof entry);
  return entry;
}

std::string_view PatchTree::nameOf(const PackedEntry& entry) const {
  return {reinterpret_cast<const char*>(payload_.data() + entry.nameOffset), entry.nameSize};
}

std::optional<PackedEntry> PatchTree::findChild(Children children, std::string_view name) const {
  // Children stand in byte order of their names: a binary search.
  std::uint64_t low = children.first, high = children.first + children.count;
  // A lower bound: among children "a", "b", "c" at 1 to 3, seeking "b", middle 2 sets high to 2,
  // middle 1 sets low to 2, and entry 2 is then compared for an exact match.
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
    // An empty component, as from "" or "patch/dir/", is searched for and matches nothing.
    size_t end = std::min(path.find('/', start), path.size());
    // Checked before descending, so a path may end on a file but not go through one:
    // "patch/a.txt/x" stops here.
    if (entry && !entry->isDir) return std::nullopt;
    entry = findChild(children, path.substr(start, end - start));
    if (!entry) return std::nullopt;
    children = {entry->firstChild, entry->childCount};
    if (end == path.size()) return entry;
    start = end + 1;
  }
}

bool PatchTree::liesInside(const PackedEntry& entry) const {
  const std::uint64_t size = payload_.size();
  // Written as subtractions so a huge value cannot wrap around: dataOffset 1 << 60 fails the first
  // test, dataSize ~0 the second.
  return entry.nameOffset <= size && entry.nameSize <= size - entry.nameOffset &&
         entry.dataOffset <= size && entry.dataSize <= size - entry.dataOffset &&
         entry.isDir <= 1 && entry.firstChild <= entryCount_ &&
         entry.childCount <= entryCount_ - entry.firstChild;
}

std::optional<std::uint64_t> PatchTree::contentHash(const PackedEntry& entry,
                                                    ViewReader readContents,
                                                    std::span<unsigned char> buffer) const {
  std::span<const unsigned char> left = payload_.subspan(entry.dataOffset, entry.dataSize);
  // Without a reader the bytes are hashed in place; with one, each piece is copied and hashed from
  // the copy, so the check sees what the reader returns. A 300000-byte file takes five pieces, the
  // last of 37856 bytes.
  if (!readContents) return TreeDigest::ofBytes(left.data(), left.size());
  BytesHash hash;
  while (!left.empty()) {
    const std::span<const unsigned char> piece = left.first(std::min(left.size(), buffer.size()));
    if (!readContents(piece, buffer.data())) return std::nullopt;
    hash.add(buffer.data(), piece.size());
    left = left.subspan(piece.size());
  }
  return hash.value();
}

bool PatchTree::isIntact(ViewReader readContents) const {
  // A damaged table could point anywhere: every offset is checked before it is followed.
  if (entryCount_ > payload_.size() / sizeof(PackedEntry)) return false;
  // Small enough to stay in the processor's cache between the read and the hash, and to come
  // from the heap's own pages: a block of 128 KB or more would be mapped and unmapped for it.
  constexpr size_t kPieceSize = 64 << 10;
  std::unique_ptr<unsigned char[]> piece;
  // Only a reader needs the buffer; without one it stays empty.
  if (readContents) piece = std::make_unique_for_overwrite<unsigned char[]>(kPieceSize);
  const std::span<unsigned char> buffer(piece.get(), piece ? kPieceSize : 0);
  // Fed in table order with directories hashed as 0, just as the packer fed it.
  TreeDigest digest(entryCount_, payload_.size());
  for (std::uint64_t i = 0; i < entryCount_; ++i) {
    const PackedEntry entry = entryAt(i);
    if (!liesInside(entry)) return false;
    std::optional<std::uint64_t> dataHash = 0;
    if (!entry.isDir) dataHash = contentHash(entry, readContents, buffer);
    if (!dataHash) return false;
    digest.addEntry(nameOf(entry), entry.isDir, entry.firstChild, entry.childCount, entry.dataSize,
                    *dataHash);
  }
  return digest.value() == checksum_;
}

Result<std::vector<TreeEntry>> PatchTree::listDir(std::string_view path) const {
  Children children = rootChildren();
  // "." means the root, whose single child is entry 0.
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
    listing.push_back({std::string(nameOf(entry)), entry.isDir != 0});
  }
  return listing;
}

Result<std::span<const char>> PatchTree::readFile(std::string_view path) const {
  // find would seek a child named "." and call it missing; the root is a directory.
  if (path == ".") return wrongKind(path, "is a directory");
  auto entry = find(path);
  if (!entry) return noSuchEntry(path);
  if (entry->isDir) return wrongKind(path, "is a directory");
  // No copy: the view points into the payload itself.
  const char* data = reinterpret_cast<const char*>(payload_.data() + entry->dataOffset);
  return std::span<const char>(data, entry->dataSize);
}

}  // namespace installer
