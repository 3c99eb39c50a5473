#include "tree/pack/walk.h"

#include <algorithm>
#include <cctype>
#include <numeric>
#include <optional>

#include "tree/pack/name_checks.h"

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

fs::path fromUtf8(const std::string& name) {
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

// The folder's entries by name, in byte order; nothing if it cannot be read, which is reported.
std::optional<std::vector<std::string>> namesIn(Walk& walk, std::uint32_t folder) {
  const fs::path path = walk.folderPath(folder);
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(utf8(it->path().filename()));
  }
  if (ec) {
    walk.report(path, ec.message(), Severity::Fatal);
    return std::nullopt;
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Whether a symbolic link is packed as what it points to; one that cannot be is reported.
bool linkIsPacked(Walk& walk, const fs::path& path, fs::file_status status,
                  std::error_code statusError) {
  if (fs::is_directory(status)) {
    walk.report(path, "a symbolic link to a folder cannot be packed", Severity::Fatal);
    return false;
  }
  if (fs::is_regular_file(status)) {
    walk.report(path, "a symbolic link: the file it points to is packed in its place",
                Severity::Unsafe);
    return true;
  }
  if (statusError == std::errc::too_many_symbolic_link_levels) {
    walk.report(path, "a symbolic link that goes round in a loop", Severity::Fatal);
    return false;
  }
  if (status.type() == fs::file_type::not_found) {
    walk.report(path, "a symbolic link to nothing", Severity::Fatal);
    return false;
  }
  return true;  // to something else, which is named below
}

enum class Kind { LeftOut, Folder, File };

struct Entry {
  Kind kind;
  std::uint64_t size = 0;
};

// What the entry at `path` in `folder` is, through a symbolic link, with its name checked and
// anything worth telling reported.
Entry look(Walk& walk, const fs::path& path, const std::string& name, std::uint32_t folder) {
  const Litter litter = litterKind(name);
  if (litter == Litter::Hidden) return {Kind::LeftOut};
  std::error_code ec;
  const bool link = fs::is_symlink(fs::symlink_status(path, ec));
  const fs::file_status status = fs::status(path, ec);
  if (litter == Litter::Windows) {
    if (!fs::is_directory(status))
      walk.report(path, "left out: Windows makes this file for itself", Severity::Notice);
    return {Kind::LeftOut};
  }
  if (link && !linkIsPacked(walk, path, status, ec)) return {Kind::LeftOut};
  if (fs::is_directory(status)) {
    checkName(walk, path, name, true, folder);
    return {Kind::Folder};
  }
  if (fs::is_regular_file(status)) {
    checkName(walk, path, name, false, folder);
    const std::uint64_t size = fs::file_size(path, ec);
    if (ec) walk.report(path, ec.message(), Severity::Fatal);
    return {Kind::File, size};
  }
  walk.report(path, ec ? ec.message() : "not a regular file or folder", Severity::Fatal);
  return {Kind::LeftOut};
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
  auto inside = walk.findings.begin() + static_cast<std::ptrdiff_t>(findingsBefore);
  walk.findings.erase(std::remove_if(inside, walk.findings.end(),
                                     [](const Finding& f) { return f.reason == kNoFile; }),
                      walk.findings.end());
  walk.report(walk.folderPath(folder), kNoFile, Severity::Notice);
  return false;
}

// Records the folder's files and the folders that lead to one; true if anything was recorded.
// Each level of it holds its entries' names only: the paths are built for a moment, when needed.
bool walkFolder(Walk& walk, std::uint32_t folder) {
  const auto names = namesIn(walk, folder);
  if (!names) return false;
  bool recorded = false;
  for (const std::string& name : *names) {
    const Entry entry = look(walk, walk.folderPath(folder) / fromUtf8(name), name, folder);
    if (entry.kind == Kind::Folder) {
      recorded = walkSubfolder(walk, folder, name) || recorded;
    } else if (entry.kind == Kind::File) {
      walk.nodes.push_back({name, false, entry.size, 0, 0, folder});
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
  for (std::uint32_t step : chainDownTo(folders, folder)) path /= fromUtf8(folders[step].name);
  return path;
}

std::string Walk::treePath(std::uint32_t folder) const {
  std::string path = folders[0].name;
  for (std::uint32_t step : chainDownTo(folders, folder)) path += "/" + folders[step].name;
  return path;
}

fs::path Walk::sourceOf(const Node& node) const {
  return node.isDir ? folderPath(node.folder) : folderPath(node.folder) / fromUtf8(node.name);
}

std::string utf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

Walk walkPatch(const fs::path& patch) {
  Walk walk;
  walk.patch = patch;
  walk.folders.push_back({0, "patch"});
  if (!walkFolder(walk, 0) && !anyFatalSince(walk, 0))
    walk.report(patch, kNoFile, Severity::Notice);
  walk.nodes.push_back({"patch", true, 0, 0, 0, 0});
  orderAndLink(walk);
  checkClashes(walk);
  return walk;
}

}  // namespace installer::packing
