#include "names.h"

#include "percent.h"

namespace installer {

Result<std::string> installedName(const std::string& stored, const std::string& relDir,
                                  PathStyle style) {
  if (stored.empty() || stored.front() != '%') return stored;
  auto decoded = percentDecode(stored);
  if (!decoded) return decoded;
  // A NUL would cut the name short at the system call and write some other file.
  if (decoded->find('\0') != std::string::npos) {
    return fail("invalid file name " + quoteText(stored) + ": it holds a NUL byte");
  }
  if (!staysInside(joinPath(relDir, *decoded, style), style)) {
    return fail("invalid file name " + quoteText(stored) + ": it leads outside the game directory");
  }
  return decoded;
}

}  // namespace installer
