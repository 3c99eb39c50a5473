#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace installer {

// Length of the well-formed multi-byte UTF-8 sequence at the start of `s` and its character, or 0
// (also for an ASCII byte, which callers take as it is).
size_t decodeUtf8(std::string_view s, char32_t& c);

bool isUtf8(std::string_view text);

void appendUtf8(std::string& out, char32_t c);

}  // namespace installer
