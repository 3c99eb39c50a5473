#include "installer/check.h"

#include "common/platform/platform.h"

namespace installer {

bool IsGameDirectory() {
  return platform::pathKind("Game.exe") != platform::PathKind::Missing &&
         platform::pathKind("www") != platform::PathKind::Missing;
}

}  // namespace installer
