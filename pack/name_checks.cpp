#include "pack/name_checks.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

#include "common/installed_name.h"
#include "common/percent.h"
#include "common/quote.h"
#include "common/utf8.h"
#include "pack/path_text.h"
#include "pack/windows_names.h"

namespace installer::packing {
namespace {

// The relative directory a tree folder installs to, as the installer forms it.
std::string relDirOf(const std::string& treePath) {
  return treePath == "patch" ? "./" : treePath.substr(std::string("patch/").size());
}

// A path that an installed file, or a folder on its way, takes on the disk, and the file.
struct Claim {
  std::string path;
  bool isDir;
  std::uint32_t node;  // in Walk::nodes
};

// Why the file that installs as `path` cannot have `mine`, which `theirs` already took.
std::string clash(const Walk& walk, const std::string& path, const Claim& mine,
                  const Claim& theirs) {
  using installer::quoteText;
  const std::string installs = "installs as " + quoteText(path) + ", ";
  const std::string source = shownPath(walk.sourceOf(walk.nodes[theirs.node]));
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

// The claims on installed paths, one element at a time: each element is found by the one before
// it and its own name without case, so that memory grows with the tree and not with the square
// of its depth.
class Claims {
 public:
  explicit Claims(Walk& walk) : walk_(walk) {}

  // Claims each element of the file's installed `path` in turn, up to the first one that another
  // file took otherwise, which is reported.
  void claim(std::uint32_t node, const std::string& path) {
    std::uint32_t parent = kGameFolder;
    for (size_t start = 0;;) {
      const size_t end = std::min(path.find('/', start), path.size());
      const bool isDir = end != path.size();
      const std::string element = path.substr(start, end - start);
      auto [it, inserted] = index_.try_emplace({parent, installer::caseFolded(element)},
                                               static_cast<std::uint32_t>(taken_.size()));
      if (inserted) taken_.push_back({element, isDir, node});
      const Taken& theirs = taken_[it->second];
      if (!inserted && !(isDir && theirs.isDir && theirs.element == element)) {
        const Claim mine{path.substr(0, end), isDir, node};
        const Claim other{path.substr(0, start) + theirs.element, theirs.isDir, theirs.node};
        walk_.report(walk_.sourceOf(walk_.nodes[node]), clash(walk_, path, mine, other),
                     Severity::Unsafe);
        return;
      }
      if (!isDir) return;
      parent = it->second;
      start = end + 1;
    }
  }

 private:
  static constexpr std::uint32_t kGameFolder = UINT32_MAX;

  // An element, as the first file whose path has it spells it.
  struct Taken {
    std::string element;
    bool isDir;
    std::uint32_t node;
  };

  Walk& walk_;
  std::vector<Taken> taken_;
  std::map<std::pair<std::uint32_t, std::string>, std::uint32_t> index_;  // into taken_
};

}  // namespace

// Everything that would go wrong with one stored name on a player's machine.
void checkName(Walk& walk, const fs::path& path, const std::string& name, bool isDir,
               std::uint32_t folder) {
  if (!installer::isUtf8(name)) {
    walk.report(path, "the name is not valid UTF-8", Severity::Unsafe);
    return;
  }
  if (isDir || !name.starts_with('%')) {
    if (auto problem = installer::windowsNameProblem(name))
      walk.report(path, *problem, Severity::Unsafe);
    return;
  }
  // A team that means a literal '%' must be told how to write one.
  if (auto decoded = installer::percentDecode(name); !decoded) {
    walk.report(path,
                decoded.error().message() +
                    "; a name that starts with % is decoded, so write each literal % as %25",
                Severity::Unsafe);
    return;
  }
  // The Windows reading of a decoded name splits it at more places than the POSIX one, and so
  // finds every way out of the game folder that either would take.
  auto installed =
      installer::installedName(name, relDirOf(walk.treePath(folder)), installer::kCheckedPathStyle);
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
  Claims claims(walk);
  for (std::uint32_t i = 0; i < walk.nodes.size(); ++i) {
    if (walk.nodes[i].isDir) continue;
    if (auto path = installedPath(walk, walk.nodes[i])) claims.claim(i, *path);
  }
}

std::optional<std::string> installedPath(const Walk& walk, const Node& node) {
  const std::string relDir = relDirOf(walk.treePath(node.folder));
  auto name = installer::installedName(node.name, relDir, installer::kCheckedPathStyle);
  if (!name) return std::nullopt;
  return installer::joinPath(relDir, *name, installer::kCheckedPathStyle);
}

}  // namespace installer::packing
