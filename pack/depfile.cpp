#include "pack/depfile.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "pack/path_text.h"
#include "pack/source_file.h"

namespace installer::packing {
namespace {

// A make rule naming what the installer was made from. Its folders are there too, so that an
// added or removed file makes the rule run again. A name that the rule's syntax cannot hold (a
// control character), or that CMake's rewriting of the rule for Ninja garbles ('$', '\', quotes),
// is watched through its folder only.
bool fitsARule(const std::string& path) {
  return std::none_of(path.begin(), path.end(), [](unsigned char c) {
    return c < 0x20 || c == 0x7F || c == '$' || c == '\\' || c == '"' || c == '\'';
  });
}

std::string escapedForMake(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// Written a path at a time, as the walk builds each one: held whole, the rule for a deep tree would
// take memory with the square of its depth.
bool writeDepfile(const fs::path& depfile, const fs::path& output, const Walk& walk) {
  std::FILE* out = openFile(depfile, true);
  if (!out) return false;
  std::fputs((escapedForMake(utf8(output)) + ":").c_str(), out);
  auto watch = [&](const fs::path& path) {
    const std::string text = utf8(fs::absolute(path));
    if (fitsARule(text)) std::fputs((" \\\n  " + escapedForMake(text)).c_str(), out);
  };
  for (std::uint32_t folder = 0; folder < walk.folders.size(); ++folder) {
    watch(walk.folderPath(folder));
  }
  for (const Node& node : walk.nodes) {
    if (!node.isDir) watch(walk.sourceOf(node));
  }
  std::fputs("\n", out);
  const bool written = !std::ferror(out);  // the stream keeps a failed write's error
  return std::fclose(out) == 0 && written;
}

}  // namespace installer::packing
