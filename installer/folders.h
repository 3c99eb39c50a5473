#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/error.h"

namespace installer {

// Makes `path` a folder, creating every missing ancestor first (mode 0755), and adds each folder
// it made to `made`, the outermost first; `aboutToMake` is told of each just before it is made.
// An existing folder, the working directory included, is success; the error names the folder that
// could not be made. The walk writes a folder's files one after another, so the folder of the
// previous successful call is taken as it is, without looking at the disk again.
Result<> createDirectories(const std::string& path, std::vector<std::string>& made,
                           const std::function<void(const std::string&)>& aboutToMake);

}  // namespace installer
