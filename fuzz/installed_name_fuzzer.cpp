// Percent-decoding of stored names and the guard that keeps every destination inside the game
// folder. The input is a relative directory (names of tree folders joined with '/') and a stored
// file name, split at the first NUL byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/installed_name.h"
#include "common/percent.h"
#include "common/quote.h"
#include "fuzz/leaves.h"

namespace {

using installer::PathStyle;

// A folder name that a file system can hold: the tree's folders are never "." or "..".
bool isFolderName(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

bool isRelativeDirectory(std::string_view relDir) {
  if (relDir == "./") return true;
  for (size_t start = 0; start <= relDir.size();) {
    size_t end = std::min(relDir.find('/', start), relDir.size());
    if (!isFolderName(relDir.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

// Shown on one line whatever the text: no control byte gets through.
void checkQuoted(std::string_view text) {
  for (unsigned char c : installer::quoteText(text)) {
    if (c < 0x20 || c == 0x7F) std::abort();
  }
}

void checkStyle(const std::string& relDir, const std::string& stored, PathStyle style) {
  auto installed = installer::installedName(stored, relDir, style);
  if (!installed) return;
  if (installed->find('\0') != std::string::npos) std::abort();
  // What the installer hands the system, and what normalising it must not have hidden.
  const std::string destination = installer::joinPath(relDir, *installed, style);
  if (installer::fuzz::leavesFolder(destination, style)) std::abort();
  if (installer::fuzz::climbsAbove(relDir + style.separator + *installed, style)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  if (split == std::string_view::npos) return 0;
  const std::string relDir(input.substr(0, split));
  const std::string stored(input.substr(split + 1));

  checkQuoted(stored);
  auto decoded = installer::percentDecode(stored);
  if (decoded && decoded->size() > stored.size()) std::abort();
  if (!decoded && !decoded.error().message().starts_with("invalid URL escape \"")) std::abort();

  // No file in a tree can be so named.
  if (stored.empty() || stored.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    return 0;
  if (!isRelativeDirectory(relDir)) return 0;
  for (PathStyle style : {installer::kPosixPathStyle, installer::kWindowsPathStyle}) {
    checkStyle(relDir, stored, style);
  }
  return 0;
}
