#include "pack/depfile.h"

#include <algorithm>
#include <string>

#include "common/platform/platform.h"
#include "pack/path_text.h"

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
  const std::string name = utf8(depfile);
  auto out = platform::openForWriting(name);
  if (!out) return false;
  bool written = true;
  auto write = [&](const std::string& text) {
    const auto bytes = reinterpret_cast<const unsigned char*>(text.data());
    written = written && platform::writeFile(*out, {bytes, text.size()}, name).has_value();
  };
  write(escapedForMake(utf8(output)) + ":");
  auto watch = [&](const fs::path& path) {
    auto absolute = platform::absolutePath(utf8(path));
    written = written && absolute.has_value();
    if (absolute && fitsARule(*absolute)) write(" \\\n  " + escapedForMake(*absolute));
  };
  for (std::uint32_t folder = 0; folder < walk.folders.size(); ++folder) {
    watch(walk.folderPath(folder));
  }
  for (const Node& node : walk.nodes) {
    if (!node.isDir) watch(walk.sourceOf(node));
  }
  write("\n");
  return platform::closeFile(*out, name).has_value() && written;
}

}  // namespace installer::packing
