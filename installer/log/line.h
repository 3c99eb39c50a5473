#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "../error.h"

namespace installer::log {

enum class Level { Debug, Info, Warning, Error, Fatal };

// One value of a record: a text, or an error value shown by its message text.
using Value = std::variant<std::string, Error>;

// The record as one console line: coloured timestamp and level, "[source]", the values, all
// joined by single spaces except after a text that ends a line, and a closing line feed unless
// the last value already ended the line.
std::string renderRecord(const std::tm& time, Level level, std::string_view source,
                         const std::vector<Value>& values);

}  // namespace installer::log
