#include "folders.h"

#include "path.h"
#include "platform.h"

namespace installer {

namespace {

Result<> makeFolders(const std::string& path) {
  platform::PathKind kind = platform::pathKind(path);
  if (kind == platform::PathKind::Directory) return {};
  if (kind == platform::PathKind::Missing) {
    std::string parent = parentPath(path, platform::kPathStyle);
    if (parent != path) {
      if (auto made = makeFolders(parent); !made) return made;
    }
  }
  auto made = platform::makeDirectory(path);
  // Another program (a second installer) may have made it since it was looked at.
  if (!made && platform::pathKind(path) == platform::PathKind::Directory) return {};
  return made;
}

}  // namespace

Result<> createDirectories(const std::string& path) {
  static std::string previous;
  if (path == previous) return {};
  auto made = makeFolders(path);
  if (made) previous = path;
  return made;
}

}  // namespace installer
