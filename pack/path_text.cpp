/*
 * Converts between paths and UTF-8 text and formats paths for messages; shownPath builds on utf8
 * and fileError on shownPath, so messages show every path alike.
 */
#include "pack/path_text.h"

#include <algorithm>

#include "common/platform/platform.h"
#include "common/quote.h"

namespace installer::packing {

std::string utf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

fs::path pathOf(std::string_view utf8Text) {
  return fs::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(utf8Text.data()), utf8Text.size()));
}

std::string installerName(const fs::path& installer) {
  std::string name = utf8(installer.filename());
  const std::string_view exe = ".exe";
  // Only ASCII capitals are folded, so "MyPatch.EXE" gives "MyPatch"; the strict > keeps a name
  // that is exactly ".exe" whole.
  const bool isExe =
      name.size() > exe.size() &&
      std::equal(exe.begin(), exe.end(), name.end() - exe.size(),
                 [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); });
  if (isExe) name.resize(name.size() - exe.size());
  return name;
}

std::string shownPath(const fs::path& path) { return quotedPath(utf8(path), platform::kPathStyle); }

std::unexpected<Error> fileError(const fs::path& path, const std::string& reason) {
  return fail(shownPath(path) + ": " + reason);
}

}  // namespace installer::packing
