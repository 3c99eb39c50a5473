#include "installer/removals.h"

#include "common/platform/platform.h"
#include "installer/game_file.h"
#include "installer/log/log.h"

namespace installer {
namespace {

// Whether the file at `path` holds the bytes whose hash is `hash`; false where it cannot be read.
bool holds(const std::string& path, std::uint64_t hash) {
  auto found = readGameFile(path);
  return found && *found && (*found)->hash == hash;
}

}  // namespace

bool Removals::removeAll() const {
  bool whole = true;
  for (const File& file : files_) {
    if (platform::pathKind(file.path) != platform::PathKind::Other) continue;
    if (holds(file.path, file.hash)) {
      platform::removeFile(file.path);
    } else {
      Log.Info(kInstallerSource, "Kept", file.path + ":",
               "it was changed after the patch was installed.");
      whole = false;
    }
  }
  for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
    platform::removeFolder(*folder);
  }
  return whole;
}

}  // namespace installer
