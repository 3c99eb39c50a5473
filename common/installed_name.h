#pragma once

#include <string>

#include "common/error.h"
#include "common/path.h"

namespace installer {

// The name a stored file name is installed under: names beginning with '%' are percent-decoded.
// The name may lead into subfolders of `relDir`, but never out of the working directory; it
// holds no NUL byte, and its last element is neither empty nor "." or "..".
Result<std::string> installedName(const std::string& stored, const std::string& relDir,
                                  PathStyle style);

}  // namespace installer
