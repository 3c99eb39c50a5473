#pragma once

// Walking a patch folder: the entries that go into the tree, in the listing order the installer
// relies on, and what is worth telling the team about them on the way.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace installer::packing {

namespace fs = std::filesystem;

struct Node {
  std::string name;  // UTF-8 where the system's names are UTF-16
  bool isDir = false;
  std::uint64_t size = 0;
  std::uint32_t firstChild = 0, childCount = 0;
  std::uint32_t folder = 0;  // in Walk::folders: a folder's own entry, or the one holding a file
};

// A folder the walk looked into, whether or not it holds a file.
struct Folder {
  std::uint32_t parent = 0;  // in Walk::folders; "patch" is its own
  std::string name;          // as in Node; "patch" for the patch folder
};

// Unsafe: fine for this machine but wrong on a player's (an error unless unsafe names are
// allowed). Fatal: cannot be packed at all. Notice: worth knowing, never an error.
enum class Severity { Unsafe, Fatal, Notice };

struct Finding {
  fs::path path;
  std::string reason;
  Severity severity;
};

// The walk keeps names and indices only and builds a path when it is asked for one, so that its
// memory grows with the tree and not with the square of its depth.
struct Walk {
  fs::path patch;    // as it was given: the paths shown start with it
  std::string root;  // the patch folder as the system calls take it (platform::resolvedFolder)
  std::vector<Node> nodes;      // in table order once walkPatch returns
  std::vector<Folder> folders;  // every folder looked into, "patch" first, parents before children
  std::vector<Finding> findings;

  void report(const fs::path& path, std::string reason, Severity severity) {
    findings.push_back({path, std::move(reason), severity});
  }
  fs::path folderPath(std::uint32_t folder) const;     // on this machine
  std::string treePath(std::uint32_t folder) const;    // in the tree: "patch/www/data"
  fs::path sourceOf(const Node& node) const;           // the file or folder it was made from
  std::string systemPath(std::uint32_t folder) const;  // folderPath, for the system calls
  std::string systemSourceOf(const Node& node) const;  // sourceOf, for the system calls
};

// The folder's files, and the folders that lead to one, with "patch" first and each folder's
// children together in byte order of their names; the name checks run on the way.
Walk walkPatch(const fs::path& patch);

}  // namespace installer::packing
