#include "pack/layout.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pack/name_checks.h"

namespace installer::packing {
namespace {

enum class Owner { Runtime, Player };

// What every player has already and a patch leaves alone: the game's program and the NW.js
// runtime that RPG Maker MV puts beside it (programs, libraries, resource packs and the
// runtime's data at the top; its locales and swiftshader folders), and the player's saves. A
// translated package.json or index.html is a patch's. The patterns are matched without case
// against the paths that files install as: "name" a file at the top, "*.ext" any file at the top
// with that ending, "folder/" everything in that folder.
struct GameFile {
  std::string_view pattern;
  Owner owner;
  std::string_view what;
};

constexpr GameFile kGameFiles[] = {
    {"game.exe", Owner::Runtime, "the game's own program"},
    {"*.exe", Owner::Runtime, "a program of the game's runtime"},
    {"*.dll", Owner::Runtime, "a library of the game's runtime"},
    {"*.pak", Owner::Runtime, "a resource pack of the game's runtime"},
    {"icudtl.dat", Owner::Runtime, "data of the game's runtime"},
    {"natives_blob.bin", Owner::Runtime, "data of the game's runtime"},
    {"snapshot_blob.bin", Owner::Runtime, "data of the game's runtime"},
    {"v8_context_snapshot.bin", Owner::Runtime, "data of the game's runtime"},
    {"locales/", Owner::Runtime, "the game's runtime's own languages"},
    {"swiftshader/", Owner::Runtime, "the game's runtime's software renderer"},
    {"www/save/", Owner::Player, "the player's saves"},
};

// The folders of the game's www folder, by which a patch folder that is one is known.
constexpr std::string_view kWwwFolders[] = {"audio", "data", "fonts", "img", "js", "movies"};

std::string lowered(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

bool matches(std::string_view pattern, std::string_view path) {
  if (pattern.ends_with('/')) return path.starts_with(pattern);
  if (path.find('/') != std::string_view::npos) return false;
  if (pattern.starts_with('*')) return path.ends_with(pattern.substr(1));
  return path == pattern;
}

const GameFile* gameFileAt(const std::string& installedPath) {
  const std::string path = lowered(installedPath);
  for (const GameFile& file : kGameFiles) {
    if (matches(file.pattern, path)) return &file;
  }
  return nullptr;
}

void reportGameFile(Walk& walk, const fs::path& path, const GameFile& file, bool allowRuntime) {
  const std::string what(file.what);
  if (file.owner == Owner::Player) {
    walk.report(path, what + ": an installer must never replace them; leave it out of the patch",
                Severity::Fatal);
  } else if (allowRuntime) {
    walk.report(path, what + ": it replaces the player's copy, as --allow-runtime-files asks",
                Severity::Notice);
  } else {
    walk.report(path,
                what +
                    ", not a patch's: every player has it already; leave it out of the patch, "
                    "or pass --allow-runtime-files to replace it anyway",
                Severity::Fatal);
  }
}

std::uint32_t depthOf(const Walk& walk, std::uint32_t folder) {
  std::uint32_t depth = 0;
  for (; folder != 0; folder = walk.folders[folder].parent) ++depth;
  return depth;
}

// The folder that a "folder/" pattern names, where the file lies in it as stored; none for a
// pattern of files, or where only the file's decoded name leads there.
std::optional<std::uint32_t> folderNamed(const Walk& walk, const Node& file,
                                         std::string_view pattern) {
  if (!pattern.ends_with('/')) return std::nullopt;
  if (!(lowered(walk.treePath(file.folder)) + "/").starts_with("patch/" + std::string(pattern)))
    return std::nullopt;
  std::uint32_t folder = file.folder;
  const auto levels = static_cast<std::uint32_t>(std::count(pattern.begin(), pattern.end(), '/'));
  for (std::uint32_t depth = depthOf(walk, folder); depth > levels; --depth)
    folder = walk.folders[folder].parent;
  return folder;
}

// Each of the game's own files once: those of a game's folder by the folder, others by name.
void checkGameFiles(Walk& walk, bool allowRuntime) {
  std::set<std::uint32_t> reported;
  for (const Node& node : walk.nodes) {
    if (node.isDir) continue;
    const std::optional<std::string> path = installedPath(walk, node);
    const GameFile* file = path ? gameFileAt(*path) : nullptr;
    if (!file) continue;
    if (auto folder = folderNamed(walk, node, file->pattern)) {
      if (reported.insert(*folder).second)
        reportGameFile(walk, walk.folderPath(*folder), *file, allowRuntime);
    } else {
      reportGameFile(walk, walk.sourceOf(node), *file, allowRuntime);
    }
  }
}

bool isWwwFolder(const std::string& name) {
  return std::find(std::begin(kWwwFolders), std::end(kWwwFolders), lowered(name)) !=
         std::end(kWwwFolders);
}

// "data", "data and img", "data, img and js".
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

// The game's www folder must stand at the patch folder's top, as it stands beside Game.exe, and
// hold the folders that the game reads from it: beside it they would install where the game
// never looks.
void checkWww(Walk& walk) {
  if (walk.nodes.size() <= 1) return;  // no file at all, which the walk reports
  bool atTop = false;
  std::vector<std::string> wwwFolders;  // at the top, where www should hold them
  std::vector<std::uint32_t> holders;   // folders at the top that hold a www folder
  for (const Node& node : walk.nodes) {
    if (!node.isDir) {
      const std::optional<std::string> path = installedPath(walk, node);
      atTop = atTop || (path && lowered(*path).starts_with("www/"));
      continue;
    }
    if (node.folder == 0) continue;
    const std::uint32_t parent = walk.folders[node.folder].parent;
    if (parent == 0 && isWwwFolder(node.name)) wwwFolders.push_back(node.name);
    if (parent != 0 && walk.folders[parent].parent == 0 && lowered(node.name) == "www")
      holders.push_back(parent);
  }
  if (!atTop) {
    for (std::uint32_t holder : holders) {
      walk.report(walk.folderPath(holder),
                  "holds the patch's www folder, a level below the folder given: pack this folder",
                  Severity::Fatal);
    }
    if (!holders.empty()) return;
  }
  const bool one = wwwFolders.size() == 1;
  if (!wwwFolders.empty() && atTop) {
    walk.report(walk.patch,
                listed(wwwFolders) + (one ? " lies" : " lie") +
                    " beside www, where the game never reads " + (one ? "it" : "them") + ": move " +
                    (one ? "it" : "them") + " into www",
                Severity::Fatal);
  } else if (!wwwFolders.empty()) {
    walk.report(walk.patch,
                "holds " + listed(wwwFolders) + ", the contents of a www folder: put " +
                    (one ? "it" : "them") + " into a folder named www inside it",
                Severity::Fatal);
  } else if (!atTop) {
    walk.report(walk.patch, "holds no www folder: the patch only writes files beside Game.exe",
                Severity::Notice);
  }
}

}  // namespace

void checkLayout(Walk& walk, bool allowRuntimeFiles) {
  checkWww(walk);
  checkGameFiles(walk, allowRuntimeFiles);
}

}  // namespace installer::packing
