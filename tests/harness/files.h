#pragma once

// The files the tests lay out and look at. Names and contents are UTF-8 throughout: on Windows a
// plain char string would be taken for the ANSI code page, so every path is converted here.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace installer::harness {

// A path as UTF-8, as the system spells it, and back.
std::string utf8(const std::filesystem::path& path);
std::filesystem::path pathOf(std::string_view utf8Text);

// A path as UTF-8 with '/' between its names, on every system.
std::string genericUtf8(const std::filesystem::path& path);

// The UTF-16 texts of Windows' own calls, from UTF-8 and back.
std::wstring widened(std::string_view utf8Text);
std::string narrowed(std::wstring_view text);

// The file's bytes; empty when it cannot be read.
std::string contentsOf(const std::filesystem::path& file);

// Writes `text` as the whole of `file`, which is made or emptied first.
void writeText(const std::filesystem::path& file, const std::string& text);

// `size` random bytes from `seed`, one in ten of them zero: they shrink by a few per cent, as
// pictures do.
std::string pictureLike(std::size_t size, unsigned seed);

// One entry of a tree to lay out: a file (with `target` as its contents), a folder (a path ending
// in '/') or a symbolic link (`link` set, pointing at `target`). The path is '/'-separated.
struct Entry {
  std::string path;
  std::string target;
  bool link = false;
};

// Lays out `entries` below `root`, making `root` and the folders on the way.
void makeTree(const std::filesystem::path& root, const std::vector<Entry>& entries);

// Every path below a folder, relative to it and '/'-separated, with its contents ("/" for a
// folder).
using Disk = std::map<std::string, std::string>;
Disk diskOf(const std::filesystem::path& root);

// The names in `folder`, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& folder);

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace installer::harness
