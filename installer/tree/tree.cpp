#include "tree/tree.h"

#include <algorithm>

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

std::string_view PatchTree::nameOf(const PackedEntry& entry) const {
  return {reinterpret_cast<const char*>(base_ + entry.nameOffset), entry.nameSize};
}

const PackedEntry* PatchTree::findChild(Children children, std::string_view name) const {
  const PackedEntry* first = entries_ + children.first;
  const PackedEntry* last = first + children.count;
  const PackedEntry* found = std::lower_bound(
      first, last, name,
      [&](const PackedEntry& entry, std::string_view wanted) { return nameOf(entry) < wanted; });
  return found != last && nameOf(*found) == name ? found : nullptr;
}

const PackedEntry* PatchTree::find(std::string_view path) const {
  // The table's first entry is "patch", the only child of the root ".".
  Children children{0, *entryCount_ > 0 ? 1u : 0u};
  const PackedEntry* entry = nullptr;
  for (size_t start = 0;;) {
    size_t end = std::min(path.find('/', start), path.size());
    if (entry && !entry->isDir) return nullptr;
    entry = findChild(children, path.substr(start, end - start));
    if (!entry) return nullptr;
    children = {entry->firstChild, entry->childCount};
    if (end == path.size()) return entry;
    start = end + 1;
  }
}

bool PatchTree::liesInside(const PackedEntry& entry) const {
  const std::uint64_t size = *size_;
  return entry.nameOffset <= size && entry.nameSize <= size - entry.nameOffset &&
         entry.dataOffset <= size && entry.dataSize <= size - entry.dataOffset &&
         entry.isDir <= 1 && entry.firstChild <= *entryCount_ &&
         entry.childCount <= *entryCount_ - entry.firstChild;
}

bool PatchTree::isIntact() const {
  // A damaged table could point anywhere: every offset is checked before it is followed.
  const auto tableOffset =
      static_cast<std::uint64_t>(reinterpret_cast<const unsigned char*>(entries_) - base_);
  if (tableOffset > *size_ || *entryCount_ > (*size_ - tableOffset) / sizeof(PackedEntry))
    return false;
  TreeDigest digest(*entryCount_);
  for (std::uint64_t i = 0; i < *entryCount_; ++i) {
    const PackedEntry& entry = entries_[i];
    if (!liesInside(entry)) return false;
    const std::uint64_t dataHash =
        entry.isDir ? 0 : hashBytes(base_ + entry.dataOffset, entry.dataSize);
    digest.addEntry(nameOf(entry), entry.isDir, entry.firstChild, entry.childCount, entry.dataSize,
                    dataHash);
  }
  return digest.value() == *checksum_;
}

Result<std::vector<TreeEntry>> PatchTree::listDir(std::string_view path) const {
  Children children{0, 1};
  if (path != ".") {
    const PackedEntry* entry = find(path);
    if (!entry) return noSuchEntry(path);
    if (!entry->isDir) return wrongKind(path, "not a directory");
    children = {entry->firstChild, entry->childCount};
  }
  std::vector<TreeEntry> listing;
  listing.reserve(children.count);
  for (std::uint32_t i = children.first; i < children.first + children.count; ++i) {
    listing.push_back({std::string(nameOf(entries_[i])), entries_[i].isDir != 0});
  }
  return listing;
}

Result<std::vector<char>> PatchTree::readFile(std::string_view path) const {
  if (path == ".") return wrongKind(path, "is a directory");
  const PackedEntry* entry = find(path);
  if (!entry) return noSuchEntry(path);
  if (entry->isDir) return wrongKind(path, "is a directory");
  const char* data = reinterpret_cast<const char*>(base_ + entry->dataOffset);
  return std::vector<char>(data, data + entry->dataSize);
}

}  // namespace installer
