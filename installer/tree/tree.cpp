#include "tree.h"

#include <algorithm>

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

Result<std::span<const char>> PatchTree::readFile(std::string_view path) const {
  if (path == ".") return wrongKind(path, "is a directory");
  const PackedEntry* entry = find(path);
  if (!entry) return noSuchEntry(path);
  if (entry->isDir) return wrongKind(path, "is a directory");
  const char* data = reinterpret_cast<const char*>(base_ + entry->dataOffset);
  return std::span<const char>(data, entry->dataSize);
}

}  // namespace installer
