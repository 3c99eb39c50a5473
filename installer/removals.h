#pragma once

// What a restore installer removes once the original files are back: the files the patch added,
// each only where it still holds the patch's bytes, and then the folders the patch made, where
// they are left empty.

#include <cstdint>
#include <string>
#include <vector>

namespace installer {

class Removals {
 public:
  // The file `path` is removed where it holds the bytes whose hash is `hash`.
  void addFile(std::string path, std::uint64_t hash) { files_.push_back({std::move(path), hash}); }

  // The folder `path`, added before the folders and files inside it, is removed where empty.
  void addFolder(std::string path) { folders_.push_back(std::move(path)); }

  // Removes them, the files first and the innermost folders before those around them; a file
  // that the player changed since is kept, and named in a record. False when one was kept.
  bool removeAll() const;

 private:
  struct File {
    std::string path;
    std::uint64_t hash;
  };
  std::vector<File> files_;
  std::vector<std::string> folders_;
};

}  // namespace installer
