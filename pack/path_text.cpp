#include "pack/path_text.h"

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

std::string shownPath(const fs::path& path) { return quotedPath(utf8(path), platform::kPathStyle); }

std::unexpected<Error> fileError(const fs::path& path, const std::string& reason) {
  return fail(shownPath(path) + ": " + reason);
}

}  // namespace installer::packing
