#pragma once

#include <string>
#include <string_view>

namespace installer::log {

// A function's name as a stack frame shows it: demangled if mangled, qualified, with template
// arguments but without return type, parameter list, qualifiers after it or the compiler's clone
// suffixes ("installer::releaseFile" for any clone of it).
std::string functionName(std::string_view symbol);

}  // namespace installer::log
