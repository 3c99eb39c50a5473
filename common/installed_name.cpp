#include "common/installed_name.h"

#include "common/percent.h"
#include "common/quote.h"

namespace installer {
namespace {

std::string_view lastElement(std::string_view name, PathStyle style) {
  size_t last = name.find_last_of(style.separators);
  return last == std::string_view::npos ? name : name.substr(last + 1);
}

}  // namespace

Result<std::string> installedName(const std::string& stored, const std::string& relDir,
                                  PathStyle style) {
  std::string installed = stored;
  if (!stored.empty() && stored.front() == '%') {
    auto decoded = percentDecode(stored);
    if (!decoded) return decoded;
    installed = std::move(*decoded);
  }
  // A NUL would cut the name short at the system call and write some other file.
  if (installed.find('\0') != std::string::npos) {
    return fail("invalid file name " + quoteText(stored) + ": it holds a NUL byte");
  }
  // Stored names are checked too: a name from a Linux folder may hold backslashes, which
  // Windows reads as separators, and the relative directory is made of such names.
  if (!staysInside(joinPath(relDir, installed, style), style)) {
    return fail("invalid file name " + quoteText(stored) + ": it leads outside the game directory");
  }
  // ".", ".." or nothing at the end names a folder: the file would be written in its place.
  const std::string_view last = lastElement(installed, style);
  if (last.empty() || last == "." || last == "..") {
    return fail("invalid file name " + quoteText(stored) + ": it names a folder, not a file");
  }
  return installed;
}

}  // namespace installer
