#pragma once

#include <string>
#include <string_view>

#include "common/path.h"

namespace installer {

// `text` in double quotes, with quotes and backslashes escaped and every byte or character that
// would not print shown as an escape, so that any name can be shown safely on one line.
std::string quoteText(std::string_view text);

// A path as the user typed it, where it holds only letters of any script, digits, the style's
// separators and the characters : . - _ + , = @ %, which no shell acts on; in double quotes where
// it holds a space or another character that a shell would act on; and as quoteText shows it
// where a byte or character would not print, or where it holds a double quote, or a backslash
// that is no separator.
std::string quotedPath(std::string_view path, PathStyle style);

}  // namespace installer
