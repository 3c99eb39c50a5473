// Joining and normalising of paths: normalising is idempotent, and a joined path that
// `staysInside` accepts never leads out of its folder. The input is a folder path and a name,
// split at the first NUL byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/path.h"
#include "fuzz/leaves.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  if (split == std::string_view::npos) return 0;
  const std::string_view dir = input.substr(0, split), name = input.substr(split + 1);
  for (installer::PathStyle style : {installer::kPosixPathStyle, installer::kWindowsPathStyle}) {
    const std::string normal = installer::normalisePath(input, style);
    if (installer::normalisePath(normal, style) != normal) std::abort();
    installer::parentPath(normal, style);

    if (dir.empty() || installer::fuzz::leavesFolder(dir, style)) continue;
    const std::string joined = installer::joinPath(dir, name, style);
    if (!installer::staysInside(joined, style)) continue;
    if (installer::fuzz::leavesFolder(joined, style)) std::abort();
    // Normalising must not have hidden a climb.
    if (installer::fuzz::climbsAbove(std::string(dir) + style.separator + std::string(name), style))
      std::abort();
  }
  return 0;
}
