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
  std::string parent;  // tree path of the folder holding it; "" for "patch" itself
  std::string name;    // UTF-8 where the system's names are UTF-16
  bool isDir = false;
  fs::path source;
  std::uint64_t size = 0;
  std::uint32_t firstChild = 0, childCount = 0;
};

// Unsafe: fine for this machine but wrong on a player's (an error unless unsafe names are
// allowed). Fatal: cannot be packed at all. Notice: worth knowing, never an error.
enum class Severity { Unsafe, Fatal, Notice };

struct Finding {
  fs::path path;
  std::string reason;
  Severity severity;
};

struct Walk {
  std::vector<Node> nodes;  // in table order once walkPatch returns
  std::vector<Finding> findings;
  std::vector<fs::path> folders;  // every folder looked into, so a build knows what to watch
  void report(const fs::path& path, std::string reason, Severity severity) {
    findings.push_back({path, std::move(reason), severity});
  }
};

// The folder's files, and the folders that lead to one, with "patch" first and each folder's
// children together in byte order of their names; the name checks run on the way.
Walk walkPatch(const fs::path& patch);

// A path as UTF-8, whatever the system's own form.
std::string utf8(const fs::path& path);

}  // namespace installer::packing
