#pragma once

// What this folder's POSIX files share; nothing outside it includes this.

#include <sys/types.h>

#include <expected>
#include <string>

#include "common/error.h"

namespace installer::platform {

// "<operation> <path>: <the system's text for `error`>"
std::unexpected<Error> systemError(const char* operation, const std::string& path, int error);

// The umask as prepareProcess read it. Before that (in a unit test, say) every bit, so that a
// file's wanted mode is always set.
mode_t processUmask();

}  // namespace installer::platform
