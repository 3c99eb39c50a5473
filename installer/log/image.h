#pragma once

// The running executable as its line information describes it. Each platform has its own source
// file; the build picks one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace installer::log {

// The address under which the line information describes the code at `address` of this process;
// none when it does not describe that code.
std::optional<std::uintptr_t> describedAddress(std::uintptr_t address);

// The name a frame shows for the function that the line information or the symbols name
// `recorded`: natively its demangled, qualified name (function_name.h); on Windows the name as it
// is, which the build already made so when it packed the executable's stacks (stacks/).
std::string shownName(std::string_view recorded);

}  // namespace installer::log
