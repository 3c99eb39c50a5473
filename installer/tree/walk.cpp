#include "tree/walk.h"

#include <algorithm>
#include <cctype>

#include "tree/name_checks.h"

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

bool walkFolder(Walk& walk, const fs::path& folder, const std::string& treePath);

// A folder inside the tree; true if a file below it was recorded.
bool walkSubfolder(Walk& walk, const fs::path& child, const std::string& name,
                   const std::string& treePath) {
  checkName(walk, child, name, true, treePath);
  const size_t findingsBefore = walk.findings.size();
  if (walkFolder(walk, child, treePath + "/" + name)) {
    walk.nodes.push_back({treePath, name, true, child});
    return true;
  }
  // A folder that could not be read is an error already; calling it empty would mislead.
  if (anyFatalSince(walk, findingsBefore)) return false;
  // One notice for the topmost folder without files, none for the empty ones inside it.
  auto inside = walk.findings.begin() + static_cast<std::ptrdiff_t>(findingsBefore);
  walk.findings.erase(std::remove_if(inside, walk.findings.end(),
                                     [](const Finding& f) { return f.reason == kNoFile; }),
                      walk.findings.end());
  walk.report(child, kNoFile, Severity::Notice);
  return false;
}

// Records the folder's files and the folders that lead to one; true if anything was recorded.
bool walkFolder(Walk& walk, const fs::path& folder, const std::string& treePath) {
  walk.folders.push_back(folder);
  std::error_code ec;
  std::vector<fs::path> children;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    children.push_back(it->path());
  }
  if (ec) {
    walk.report(folder, ec.message(), Severity::Fatal);
    return false;
  }
  std::sort(children.begin(), children.end());
  bool recorded = false;
  for (const fs::path& child : children) {
    std::string name = utf8(child.filename());
    const Litter litter = litterKind(name);
    const bool link = fs::is_symlink(fs::symlink_status(child, ec));
    fs::file_status status = fs::status(child, ec);
    if (litter == Litter::Hidden) continue;
    if (litter == Litter::Windows) {
      if (!fs::is_directory(status))
        walk.report(child, "left out: Windows makes this file for itself", Severity::Notice);
      continue;
    }
    if (link) {
      if (fs::is_directory(status)) {
        walk.report(child, "a symbolic link to a folder cannot be packed", Severity::Fatal);
        continue;
      }
      if (fs::is_regular_file(status)) {
        walk.report(child, "a symbolic link: the file it points to is packed in its place",
                    Severity::Unsafe);
      } else if (!fs::exists(status)) {
        walk.report(child, "a symbolic link to nothing", Severity::Fatal);
        continue;
      }
    }
    if (fs::is_directory(status)) {
      recorded = walkSubfolder(walk, child, name, treePath) || recorded;
    } else if (fs::is_regular_file(status)) {
      checkName(walk, child, name, false, treePath);
      Node file{treePath, name, false, child};
      file.size = fs::file_size(child, ec);
      if (ec) walk.report(child, ec.message(), Severity::Fatal);
      walk.nodes.push_back(file);
      recorded = true;
    } else {
      walk.report(child, ec ? ec.message() : "not a regular file or folder", Severity::Fatal);
    }
  }
  return recorded;
}

// Children of each folder stand together, in byte order; "patch" comes first.
void orderAndLink(std::vector<Node>& nodes) {
  std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) {
    return a.parent != b.parent ? a.parent < b.parent : a.name < b.name;
  });
  for (Node& node : nodes) {
    if (!node.isDir) continue;
    std::string path = node.parent.empty() ? node.name : node.parent + "/" + node.name;
    auto first = std::partition_point(nodes.begin(), nodes.end(),
                                      [&](const Node& n) { return n.parent < path; });
    auto last =
        std::partition_point(first, nodes.end(), [&](const Node& n) { return n.parent == path; });
    node.firstChild = static_cast<std::uint32_t>(first - nodes.begin());
    node.childCount = static_cast<std::uint32_t>(last - first);
  }
}

}  // namespace

std::string utf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

Walk walkPatch(const fs::path& patch) {
  Walk walk;
  const size_t findingsBefore = walk.findings.size();
  if (!walkFolder(walk, patch, "patch") && !anyFatalSince(walk, findingsBefore)) {
    walk.report(patch, kNoFile, Severity::Notice);
  }
  walk.nodes.push_back({"", "patch", true, patch});
  orderAndLink(walk.nodes);
  checkClashes(walk);
  return walk;
}

}  // namespace installer::packing
