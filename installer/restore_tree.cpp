#include "installer/restore_tree.h"

namespace installer {
namespace {

// One tree's table and names.
struct Table {
  std::vector<PackedEntry> entries;
  std::string_view names;

  std::string_view nameOf(std::uint64_t index) const {
    const PackedEntry& entry = entries[index];
    return names.substr(entry.nameOffset, entry.nameSize);
  }
};

// The children of the entry `folder` of one table; none for kNoEntry.
struct Children {
  std::uint64_t next = 0, end = 0;
  Children(const Table& table, std::uint64_t folder) {
    if (folder == kNoEntry) return;
    next = table.entries[folder].firstChild;
    end = next + table.entries[folder].childCount;
  }
};

// Appends an entry named after `from`'s entry `index`.
void add(RestoreTree& tree, const Table& from, std::uint64_t index, std::uint64_t patch,
         std::uint64_t earlier) {
  const PackedEntry& source = from.entries[index];
  PackedEntry entry{};
  entry.nameOffset = static_cast<std::uint32_t>(tree.names.size());
  entry.nameSize = source.nameSize;
  entry.isDir = source.isDir;
  if (!entry.isDir) {
    entry.action = kRemoves;
    entry.original = kOriginalHash;
    entry.originalHash = patch != kNoEntry ? source.dataHash : source.originalHash;
  }
  tree.names += from.nameOf(index);
  tree.table.push_back(entry);
  tree.patch.push_back(patch);
  tree.earlier.push_back(earlier);
}

// Appends the children of the folder entry `at`, joined from both tables in byte order of their
// names.
void addChildren(RestoreTree& tree, std::size_t at, const Table& mine, const Table& theirs) {
  Children i(mine, tree.patch[at]), j(theirs, tree.earlier[at]);
  tree.table[at].firstChild = static_cast<std::uint32_t>(tree.table.size());
  while (i.next < i.end || j.next < j.end) {
    const int order = i.next == i.end   ? 1
                      : j.next == j.end ? -1
                                        : mine.nameOf(i.next).compare(theirs.nameOf(j.next));
    if (order > 0) {
      add(tree, theirs, j.next, kNoEntry, j.next);
      ++j.next;
      continue;
    }
    const bool both = order == 0 && mine.entries[i.next].isDir == theirs.entries[j.next].isDir;
    add(tree, mine, i.next, i.next, both ? j.next : kNoEntry);
    ++i.next;
    if (order == 0) ++j.next;
  }
  tree.table[at].childCount =
      static_cast<std::uint32_t>(tree.table.size() - tree.table[at].firstChild);
}

}  // namespace

RestoreTree restoreTree(const PatchTree& patch, const PatchTree* earlier) {
  const Table mine{patch.table(), patch.names()};
  const Table theirs = earlier ? Table{earlier->table(), earlier->names()} : Table{};
  RestoreTree tree;
  if (!mine.entries.empty()) {
    add(tree, mine, 0, 0, theirs.entries.empty() ? kNoEntry : 0);
  } else if (!theirs.entries.empty()) {
    add(tree, theirs, 0, kNoEntry, 0);
  }
  // Each folder's children are appended once it is reached, so that they stand after it.
  for (std::size_t at = 0; at < tree.table.size(); ++at) {
    if (tree.table[at].isDir) addChildren(tree, at, mine, theirs);
  }
  return tree;
}

}  // namespace installer
