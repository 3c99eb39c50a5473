#include "folders.h"

#include "path.h"
#include "platform.h"

namespace installer {

Result<> createDirectories(const std::string& path) {
  platform::PathKind kind = platform::pathKind(path);
  if (kind == platform::PathKind::Directory) return {};
  if (kind == platform::PathKind::Missing) {
    std::string parent = parentPath(path, platform::kPathStyle);
    if (parent != path) {
      if (auto made = createDirectories(parent); !made) return made;
    }
  }
  return platform::makeDirectory(path);
}

}  // namespace installer
