#include "tree/name_checks.h"

#include <algorithm>
#include <map>
#include <optional>

#include "names.h"
#include "quote.h"
#include "tree/windows_names.h"
#include "utf8.h"

namespace installer::packing {
namespace {

// The relative directory a tree folder installs to, as the installer forms it.
std::string relDirOf(const std::string& treePath) {
  return treePath == "patch" ? "./" : treePath.substr(std::string("patch/").size());
}

// A path that an installed file, or a folder on its way, takes on the disk.
struct Claim {
  std::string path;
  bool isDir;
  fs::path source;
};

// Why the file that installs as `path` cannot have `mine`, which `theirs` already took.
std::string clash(const std::string& path, const Claim& mine, const Claim& theirs) {
  using installer::quoteText;
  const std::string installs = "installs as " + quoteText(path) + ", ";
  const std::string source = quoteText(utf8(theirs.source));
  if (theirs.path != mine.path) {
    return installs + "which Windows takes for " + quoteText(theirs.path) + " from " + source;
  }
  if (mine.isDir) {
    return installs + "which needs " + quoteText(mine.path) + " as a folder, but " + source +
           " installs as that file";
  }
  if (theirs.isDir) return installs + "which " + source + " needs as a folder";
  return installs + "as does " + source;
}

}  // namespace

// Everything that would go wrong with one stored name on a player's machine.
void checkName(Walk& walk, const fs::path& path, const std::string& name, bool isDir,
               const std::string& treePath) {
  if (!installer::isUtf8(name)) {
    walk.report(path, "the name is not valid UTF-8", Severity::Unsafe);
    return;
  }
  if (isDir || !name.starts_with('%')) {
    if (auto problem = installer::windowsNameProblem(name))
      walk.report(path, *problem, Severity::Unsafe);
    return;
  }
  // The Windows reading of a decoded name splits it at more places than the POSIX one, and so
  // finds every way out of the game folder that either would take.
  auto installed = installer::installedName(name, relDirOf(treePath), installer::kCheckedPathStyle);
  if (!installed) {
    walk.report(path, installed.error().message(), Severity::Unsafe);
    return;
  }
  if (!installer::isUtf8(*installed)) {
    walk.report(path,
                "its installed name " + installer::quoteText(*installed) + " is not valid UTF-8",
                Severity::Unsafe);
    return;
  }
  std::string elements = installer::normalisePath(*installed, installer::kCheckedPathStyle);
  for (size_t start = 0; start <= elements.size();) {
    size_t end = std::min(elements.find('/', start), elements.size());
    const std::string element = elements.substr(start, end - start);
    if (auto problem = element == ".." ? std::nullopt : installer::windowsNameProblem(element)) {
      walk.report(path, *problem, Severity::Unsafe);
      return;
    }
    start = end + 1;
  }
}

// Files whose installed paths Windows takes for one path, or for a folder another file needs.
void checkClashes(Walk& walk) {
  std::map<std::string, Claim> claims;  // by case-folded installed path
  for (const Node& node : walk.nodes) {
    if (node.isDir) continue;
    auto name =
        installer::installedName(node.name, relDirOf(node.parent), installer::kCheckedPathStyle);
    if (!name) continue;  // reported with the name
    const std::string path =
        installer::joinPath(relDirOf(node.parent), *name, installer::kCheckedPathStyle);
    for (size_t end = path.find('/');; end = path.find('/', end + 1)) {
      const bool isDir = end != std::string::npos;
      Claim mine{path.substr(0, isDir ? end : path.size()), isDir, node.source};
      auto [it, inserted] = claims.try_emplace(installer::caseFolded(mine.path), mine);
      const Claim& theirs = it->second;
      if (!inserted && !(isDir && theirs.isDir && theirs.path == mine.path)) {
        walk.report(node.source, clash(path, mine, theirs), Severity::Unsafe);
        break;
      }
      if (!isDir) break;
    }
  }
}

}  // namespace installer::packing
