#pragma once

#include <string>
#include <string_view>

namespace installer {

// `text` in double quotes, with quotes and backslashes escaped and every byte or character that
// would not print shown as an escape, so that any name can be shown safely on one line.
std::string quoteText(std::string_view text);

}  // namespace installer
