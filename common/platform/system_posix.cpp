/*
 * Turns a failed POSIX call's errno into an error naming the operation and path.
 */
#include "common/platform/system_posix.h"

#include <cstring>

namespace installer::platform {

std::unexpected<Error> systemError(const char* operation, const std::string& path, int error) {
  return fail(std::string(operation) + " " + path + ": " + std::strerror(error));
}

}  // namespace installer::platform
