#include "installer/folders.h"

#include "common/path.h"
#include "common/platform/platform.h"

namespace installer {

namespace {

Result<> makeFolders(const std::string& path, std::vector<std::string>& made,
                     const std::function<void(const std::string&)>& aboutToMake) {
  platform::PathKind kind = platform::pathKind(path);
  if (kind == platform::PathKind::Directory) return {};
  if (kind == platform::PathKind::Missing) {
    std::string parent = parentPath(path, platform::kPathStyle);
    if (parent != path) {
      if (auto parentMade = makeFolders(parent, made, aboutToMake); !parentMade) return parentMade;
    }
  }
  aboutToMake(path);
  auto madeHere = platform::makeDirectory(path);
  if (madeHere) made.push_back(path);
  // Another program (a second installer) may have made it since it was looked at.
  if (!madeHere && platform::pathKind(path) == platform::PathKind::Directory) return {};
  return madeHere;
}

}  // namespace

Result<> createDirectories(const std::string& path, std::vector<std::string>& made,
                           const std::function<void(const std::string&)>& aboutToMake) {
  static std::string previous;
  if (path == previous) return {};
  auto madeAll = makeFolders(path, made, aboutToMake);
  if (madeAll) previous = path;
  return madeAll;
}

}  // namespace installer
