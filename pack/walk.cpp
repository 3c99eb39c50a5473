#include "pack/walk.h"

#include <algorithm>
#include <cctype>
#include <numeric>
#include <optional>

#include "common/platform/platform.h"
#include "pack/name_checks.h"
#include "pack/path_text.h"

namespace installer::packing {
namespace {

// Litter that file managers leave in folders; it never belongs to a patch. Hidden names are
// passed by silently; the Windows files, which a team may not know are there, are named.
enum class Litter { None, Hidden, Windows };

Litter litterKind(const std::string& name) {
  if (name.starts_with('.')) return Litter::Hidden;
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "thumbs.db" || lower == "desktop.ini" ? Litter::Windows : Litter::None;
}

constexpr const char* kNoFile = "a folder with no file in it installs nothing";

bool anyFatalSince(const Walk& walk, size_t before) {
  return std::any_of(walk.findings.begin() + static_cast<std::ptrdiff_t>(before),
                     walk.findings.end(),
                     [](const Finding& f) { return f.severity == Severity::Fatal; });
}

using platform::EntryKind;
using platform::FolderEntry;

// The folder's entries in byte order of their names; nothing if it cannot be read, which is
// reported.
std::optional<std::vector<FolderEntry>> entriesIn(Walk& walk, std::uint32_t folder) {
  auto entries = platform::listFolder(walk.systemPath(folder));
  if (!entries) {
    walk.report(walk.folderPath(folder), entries.error().message(), Severity::Fatal);
    return std::nullopt;
  }
  std::sort(entries->begin(), entries->end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return std::move(*entries);
}

// Whether a symbolic link is packed as what it leads to; one that cannot be is reported.
bool linkIsPacked(Walk& walk, const fs::path& path, const FolderEntry& link) {
  switch (link.kind) {
    case EntryKind::Folder:
      walk.report(path, "a symbolic link to a folder cannot be packed", Severity::Fatal);
      return false;
    case EntryKind::File:
      walk.report(path, "a symbolic link: the file it points to is packed in its place",
                  Severity::Unsafe);
      return true;
    case EntryKind::Loop:
      walk.report(path, "a symbolic link that goes round in a loop", Severity::Fatal);
      return false;
    case EntryKind::Missing:
      walk.report(path, "a symbolic link to nothing", Severity::Fatal);
      return false;
    default:
      return true;  // to something else, which is named below
  }
}

enum class Kind { LeftOut, Folder, File };

struct Entry {
  Kind kind;
  std::uint64_t size = 0;
};

// What the entry at `path` in `folder` is, through a symbolic link, with its name checked and
// anything worth telling reported.
Entry look(Walk& walk, const fs::path& path, const FolderEntry& entry, std::uint32_t folder) {
  const Litter litter = litterKind(entry.name);
  if (litter == Litter::Hidden) return {Kind::LeftOut};
  if (litter == Litter::Windows) {
    if (entry.kind != EntryKind::Folder)
      walk.report(path, "left out: Windows makes this file for itself", Severity::Notice);
    return {Kind::LeftOut};
  }
  if (entry.isLink && !linkIsPacked(walk, path, entry)) return {Kind::LeftOut};
  if (entry.kind == EntryKind::Folder) {
    checkName(walk, path, entry.name, true, folder);
    return {Kind::Folder};
  }
  if (entry.kind == EntryKind::File) {
    checkName(walk, path, entry.name, false, folder);
    return {Kind::File, entry.size};
  }
  walk.report(path, entry.reason.empty() ? "not a regular file or folder" : entry.reason,
              Severity::Fatal);
  return {Kind::LeftOut};
}

void forgetEmptyFoldersSince(Walk& walk, size_t before) {
  auto inside = walk.findings.begin() + static_cast<std::ptrdiff_t>(before);
  walk.findings.erase(std::remove_if(inside, walk.findings.end(),
                                     [](const Finding& f) { return f.reason == kNoFile; }),
                      walk.findings.end());
}

bool walkFolder(Walk& walk, std::uint32_t folder);

// A folder inside the tree; true if a file below it was recorded.
bool walkSubfolder(Walk& walk, std::uint32_t parent, const std::string& name) {
  const auto folder = static_cast<std::uint32_t>(walk.folders.size());
  walk.folders.push_back({parent, name});
  const size_t findingsBefore = walk.findings.size();
  if (walkFolder(walk, folder)) {
    walk.nodes.push_back({name, true, 0, 0, 0, folder});
    return true;
  }
  // A folder that could not be read is an error already; calling it empty would mislead.
  if (anyFatalSince(walk, findingsBefore)) return false;
  // One notice for the topmost folder without files, none for the empty ones inside it.
  forgetEmptyFoldersSince(walk, findingsBefore);
  walk.report(walk.folderPath(folder), kNoFile, Severity::Notice);
  return false;
}

// Records the folder's files and the folders that lead to one; true if anything was recorded.
// Each level of it holds its entries' names only: the paths are built for a moment, when needed.
bool walkFolder(Walk& walk, std::uint32_t folder) {
  const auto entries = entriesIn(walk, folder);
  if (!entries) return false;
  bool recorded = false;
  for (const FolderEntry& found : *entries) {
    const Entry entry = look(walk, walk.folderPath(folder) / pathOf(found.name), found, folder);
    if (entry.kind == Kind::Folder) {
      recorded = walkSubfolder(walk, folder, found.name) || recorded;
    } else if (entry.kind == Kind::File) {
      walk.nodes.push_back({found.name, false, entry.size, 0, 0, folder});
      recorded = true;
    }
  }
  return recorded;
}

// Whether folder a's tree path comes before folder b's in byte order, found from the names alone.
// Below the folder that both paths pass through, the paths differ first in the names of the two
// folders they go on to, or just after the shorter name: '/' where its path goes on, nothing where
// it ends.
bool treePathBefore(const std::vector<Folder>& folders, const std::vector<std::uint32_t>& depth,
                    std::uint32_t a, std::uint32_t b) {
  if (a == b) return false;
  bool aGoesOn = false, bGoesOn = false;
  for (; depth[a] > depth[b]; aGoesOn = true) a = folders[a].parent;
  for (; depth[b] > depth[a]; bGoesOn = true) b = folders[b].parent;
  if (a == b) return bGoesOn;  // one path leads on from the other, which comes first
  for (; folders[a].parent != folders[b].parent; aGoesOn = bGoesOn = true) {
    a = folders[a].parent;
    b = folders[b].parent;
  }
  return folders[a].name + (aGoesOn ? "/" : "") < folders[b].name + (bGoesOn ? "/" : "");
}

// Each folder's place among all of them in byte order of their tree paths.
std::vector<std::uint32_t> treePathRanks(const std::vector<Folder>& folders) {
  std::vector<std::uint32_t> depth(folders.size(), 0);
  for (size_t i = 1; i < folders.size(); ++i) depth[i] = depth[folders[i].parent] + 1;
  std::vector<std::uint32_t> order(folders.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return treePathBefore(folders, depth, a, b); });
  std::vector<std::uint32_t> rank(folders.size());
  for (size_t i = 0; i < order.size(); ++i) rank[order[i]] = static_cast<std::uint32_t>(i);
  return rank;
}

bool isPatch(const Node& node) { return node.isDir && node.folder == 0; }

std::uint32_t holderOf(const Walk& walk, const Node& node) {
  return node.isDir ? walk.folders[node.folder].parent : node.folder;
}

// "patch" first, then the children of each folder together, in byte order of the folders' tree
// paths; each folder's children were recorded in byte order of their names and keep it.
void orderAndLink(Walk& walk) {
  const std::vector<std::uint32_t> rank = treePathRanks(walk.folders);
  auto group = [&](const Node& node) {
    return isPatch(node) ? -1 : static_cast<std::int64_t>(rank[holderOf(walk, node)]);
  };
  std::stable_sort(walk.nodes.begin(), walk.nodes.end(),
                   [&](const Node& a, const Node& b) { return group(a) < group(b); });
  const auto count = static_cast<std::uint32_t>(walk.nodes.size());
  std::vector<std::uint32_t> first(walk.folders.size(), count), children(walk.folders.size(), 0);
  for (std::uint32_t i = 1; i < count; ++i) {
    const std::uint32_t holder = holderOf(walk, walk.nodes[i]);
    if (children[holder]++ == 0) first[holder] = i;
  }
  for (Node& node : walk.nodes) {
    if (!node.isDir) continue;
    node.firstChild = first[node.folder];
    node.childCount = children[node.folder];
  }
}

// The folders from the one below "patch" down to `folder`.
std::vector<std::uint32_t> chainDownTo(const std::vector<Folder>& folders, std::uint32_t folder) {
  std::vector<std::uint32_t> chain;
  for (; folder != 0; folder = folders[folder].parent) chain.push_back(folder);
  std::reverse(chain.begin(), chain.end());
  return chain;
}

}  // namespace

fs::path Walk::folderPath(std::uint32_t folder) const {
  fs::path path = patch;
  for (std::uint32_t step : chainDownTo(folders, folder)) path /= pathOf(folders[step].name);
  return path;
}

std::string Walk::treePath(std::uint32_t folder) const {
  std::string path = folders[0].name;
  for (std::uint32_t step : chainDownTo(folders, folder)) path += "/" + folders[step].name;
  return path;
}

fs::path Walk::sourceOf(const Node& node) const {
  return node.isDir ? folderPath(node.folder) : folderPath(node.folder) / pathOf(node.name);
}

std::string Walk::systemPath(std::uint32_t folder) const {
  std::string path = root;
  for (std::uint32_t step : chainDownTo(folders, folder))
    path += platform::kPathStyle.separator + folders[step].name;
  return path;
}

std::string Walk::systemSourceOf(const Node& node) const {
  const std::string folder = systemPath(node.folder);
  return node.isDir ? folder : folder + platform::kPathStyle.separator + node.name;
}

Walk walkPatch(const fs::path& patch) {
  Walk walk;
  walk.patch = patch;
  walk.folders.push_back({0, "patch"});
  if (auto root = platform::resolvedFolder(utf8(patch))) {
    walk.root = std::move(*root);
    // An installer of nothing would tell every player it succeeded.
    if (!walkFolder(walk, 0) && !anyFatalSince(walk, 0)) {
      forgetEmptyFoldersSince(walk, 0);
      walk.report(patch,
                  "holds no file, so its installer would install nothing; put the patch's files "
                  "in it, laid out like the game folder (www/data/...)",
                  Severity::Fatal);
    }
  } else {
    walk.report(patch, root.error().message(), Severity::Fatal);
  }
  walk.nodes.push_back({"patch", true, 0, 0, 0, 0});
  orderAndLink(walk);
  checkClashes(walk);
  return walk;
}

}  // namespace installer::packing
