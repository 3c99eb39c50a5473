#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace installer {

// Decodes a URL query component: each "%XY" becomes the byte 0xXY and each '+' a space.
// Fails on the first '%' that two hexadecimal digits do not follow, before decoding anything.
Result<std::string> percentDecode(std::string_view encoded);

}  // namespace installer
