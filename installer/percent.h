#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace installer {

// Decodes a URL query component: each "%XY" becomes the byte 0xXY and each '+' a space.
// Fails on the first '%' that two hexadecimal digits do not follow, before decoding anything.
Result<std::string> percentDecode(std::string_view encoded);

// `text` in double quotes, with quotes and backslashes escaped and every byte or character that
// would not print shown as an escape, so that any name can be shown safely on one line.
std::string quoteText(std::string_view text);

}  // namespace installer
